// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <ostream>
#include <utility>

// A table case prints as its name in the test log ("GetParam() = At278h"), not as the bytes of
// the struct. A test file brings it in with `using ::operator<<;` in the namespace of its cases,
// where the test framework looks for it.
template <typename Case, typename = decltype(std::declval<const Case&>().name)>
std::ostream& operator<<(std::ostream& out, const Case& tableCase) {
  return out << tableCase.name;
}
