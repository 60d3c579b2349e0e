#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The documentation says what the programs do: the README's run is a real run, byte for byte
# (the version digits on standard error, as without a terminal); each manual page lists the
# options and exit statuses its program's --help lists, and renders without warnings; every
# example of the README, the manual pages and docs/decoder.md that needs no real device works as
# typed in a clone after the README's quick start (but for a real device, a real port's capture
# or a DOS system image of your own), in a terminal with a key pressed when the
# program asks, ends with the exit status its text says (0 if none), writes the files it names
# and leaves the clone clean; and the installed copies of the pages link only to what is
# installed.
#   docs_test.sh QUAVEX-SIM QUAVEX-DEMO
set -u
sim=$1
demo=$2
source_dir=$(dirname "$0")/..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/support/checks.sh"

# The README's block under "What a run prints": the program's lines, then the summary line.
awk '/^## What a run prints/ { section = 1; next }
  section && /^```/ { if (block) exit; block = 1; next }
  block' "$source_dir/README.md" >"$work/block"
[ "$(wc -l <"$work/block")" -ge 2 ] || fail "README: no run under \"What a run prints\""
digits=$(sed -n 's/^Quavex, version \([0-9A-F]*\)$/\1/p' "$work/block")
sed '$d; s/^\(Quavex, version \)[0-9A-F]*$/\1/; s/$/\r/' "$work/block" >"$work/expected.out"
{ echo "$digits"; tail -1 "$work/block"; } >"$work/expected.err"
setsid "$sim" </dev/null >"$work/run.out" 2>"$work/run.err"
cmp -s "$work/expected.out" "$work/run.out" ||
  fail "README's run differs from standard output: $(diff <(tr -d '\r' <"$work/expected.out") <(tr -d '\r' <"$work/run.out") | tr '\n' ' ')"
cmp -s "$work/expected.err" "$work/run.err" ||
  fail "README's run differs from standard error: $(diff "$work/expected.err" "$work/run.err" | tr '\n' ' ')"

# The README's first screen (its first 40 lines) shows before it tells: a line of what it is, the
# picture, the quick start; and the whole stays short.
head -n 40 "$source_dir/README.md" >"$work/first_screen"
grep -q '^\*\*.*\*\*$' "$work/first_screen" || fail "README: no one-line tagline on its first screen"
grep -q '^!\[.*\](docs/.*\.png)$' "$work/first_screen" || fail "README: no picture on its first screen"
grep -q '^## Quick start$' "$work/first_screen" || fail "README: no quick start on its first screen"
[ "$(wc -c <"$source_dir/README.md")" -lt 12288 ] || fail "README: 12 KB or more"

# entries PAGE SECTION: the first line of each tagged paragraph in the section, as plain text.
entries() {
  awk -v section="$2" '/^\.SH / { inside = ($0 == ".SH " section); next }
    inside && /^\.TP/ { getline; print }' "$1" |
    sed -E 's/^\.B[IR]* //; s/ ".*//; s/\\-/-/g; s/^"//; s/"$//'
}
for program in "$sim" "$demo"; do
  name=$(basename "$program")
  page=$source_dir/docs/man/$name.1
  "$program" --help >"$work/help" || fail "$name --help: exit code $?"
  help_options=$(grep -oE -- '--[a-z][a-z0-9-]+' "$work/help" | sort -u)
  page_options=$(entries "$page" OPTIONS | grep -oE -- '^--[a-z][a-z0-9-]+' | sort -u)
  [ "$help_options" = "$page_options" ] ||
    fail "$name: options in --help and OPTIONS differ: $(diff <(echo "$help_options") <(echo "$page_options") | grep '^[<>]' | tr '\n' ' ')"
  help_codes=$(sed -n '/^Exit status:/,$ s/^ \([0-9][0-9+N]*\)  .*/\1/p' "$work/help")
  page_codes=$(entries "$page" "EXIT STATUS")
  [ -n "$help_codes" ] && [ "$help_codes" = "$page_codes" ] ||
    fail "$name: exit statuses in --help ($(echo $help_codes)) and EXIT STATUS ($(echo $page_codes)) differ"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name(1) renders with warnings: $warnings"
  fi
done

# The examples, as typed, in a clone after the quick start: a copy of the tree's files (those git
# would commit) in a repository of its own, its build/ holding the programs under test.
clone=$work/clone
mkdir "$clone"
(cd "$source_dir" && git ls-files --cached --others --exclude-standard -z |
  xargs -0 cp --parents -d -t "$clone" 2>/dev/null)
git -C "$clone" init -q && git -C "$clone" add -A &&
  git -C "$clone" -c user.name=docs -c user.email=docs@localhost commit -qm clone ||
  fail "cannot make a clone of the tree"
built=$(dirname "$sim")
mkdir -p "$clone/build"
for file in quavex-sim quavex-demo QUAVEX.COM; do
  [ -e "$built/$file" ] && ln -s "$(realpath "$built/$file")" "$clone/build/$file"
done

# Each example on a line: the document, the folder it is typed in (top or build), its exit
# status, the command; or "skip", why, the command. A code line is an example when, past the
# setup its line starts with (installing, building, cloning), it runs one of the programs, the
# decoder or sox. The manual pages' examples are typed in build/ after the line their EXAMPLES
# section gives (an "export" of the clone's paths), with the installed QUAVEX.COM's path taken
# as the page says.
python3 - "$source_dir" >"$work/examples" <<'PYTHON' || fail "cannot read the examples"
import re, sys
root = sys.argv[1]
RUN = re.compile(r'^(build/quavex-(sim|demo)|quavex-(sim|demo)|sigrok-cli|SIGROKDECODE_DIR=|sox |scripts/\w+_diagram\.py)')
SETUP = re.compile(r'^(scripts/install-packages|cmake|git|cd|sudo|apt-get|\(cd build|\./run-tests|programs/web/get_sources\.sh|python3 -m http\.server)')

def status_of(text):
    found = re.search(r'exit status (\d+)', text)
    return found.group(1) if found else '0'

def emit(doc, folder, command, comment):
    segments = command.split(' && ')
    while segments and SETUP.match(segments[0]) and not RUN.match(segments[0]):
        segments.pop(0)
    if not segments or not RUN.match(segments[0]):
        return
    command = ' && '.join(segments)
    if re.match(r'(build/)?quavex-demo(?! --(list-ports|help|version))', command):
        print('\t'.join([doc, 'skip', 'needs a device', command]))
    elif re.search(r'\b(port\.sr|demo\.(vcd|trace|json))\b', command):
        print('\t'.join([doc, 'skip', "reads a real port's capture", command]))
    elif re.search(r'\bdos\.img\b', command):
        print('\t'.join([doc, 'skip', "needs your own DOS system image", command]))
    else:
        print('\t'.join([doc, folder, status_of(comment), command]))

def split_comment(line):
    found = re.search(r'\s+#\s', line)
    return (line[:found.start()], line[found.end():]) if found else (line, '')

for doc in ['README.md', 'docs/decoder.md']:
    lines = open(f'{root}/{doc}').read().split('\n')
    fenced = False
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith('```'):
            fenced = not fenced
            continue
        if fenced or not line.startswith('    '):
            continue
        command = line.strip()
        while command.endswith('\\') and i < len(lines):
            command = command[:-1].rstrip() + ' ' + lines[i].strip()
            i += 1
        command, comment = split_comment(command)
        emit(doc, 'top', command, comment)

def unescape(text):
    text = re.sub(r'^\.B[IR]* ', '', text)
    text = text.replace('"', '') if text.startswith('"') else text
    return (text.replace('\\-', '-').replace('\\e', '\\').replace("\\(aq", "'")
            .replace('\\&', '').strip())

for page in ['quavex-sim', 'quavex-demo']:
    doc = f'docs/man/{page}.1'
    lines = open(f'{root}/{doc}').read().split('\n')
    section, i, setup = '', 0, None
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith('.SH '):
            section = line[4:]
        elif section == 'EXAMPLES' and line.startswith('.BR "export '):
            setup = unescape(line.split('"')[1])
        elif section == 'EXAMPLES' and line == '.TP':
            command = unescape(lines[i])
            i += 1
            description = []
            while i < len(lines) and lines[i] not in ('.TP', '.PP') and not lines[i].startswith('.SH'):
                description.append(lines[i])
                i += 1
            emit(doc, 'build', command, ' '.join(description))
        elif line in ('.nf', '.EX'):
            while i < len(lines) and lines[i] not in ('.fi', '.EE'):
                command = unescape(lines[i])
                i += 1
                while command.endswith('\\') and i < len(lines):
                    command = command[:-1].rstrip() + ' ' + unescape(lines[i])
                    i += 1
                command, comment = split_comment(command)
                emit(doc, 'build', command, comment)
    print('\t'.join([doc, 'setup', setup or '', '']))
PYTHON

# in_terminal FOLDER COMMAND: runs COMMAND with bash in FOLDER on a terminal of its own, as typed,
# pressing a key once the program asks for one; its screen goes to $work/screen, and its status
# is the command's.
in_terminal() {
  rm -f "$work/keys" && mkfifo "$work/keys"
  (cd "$1" && SHELL=/bin/bash exec script -qfec "$2" /dev/null <"$work/keys" >"$work/screen" 2>&1) &
  local pid=$! waited=0 status
  exec 3>"$work/keys"
  # Not never: far above what a loaded sanitizer build takes to reach the prompt.
  while kill -0 "$pid" 2>/dev/null && ! grep -q 'Type a key' "$work/screen" && [ "$waited" -lt 6000 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -0 "$pid" 2>/dev/null && printf ' ' >&3
  wait "$pid"
  status=$?
  exec 3>&-
  return "$status"
}

ran=0 skipped=0
declare -A setup_of
while IFS=$'\t' read -r doc folder status command; do
  [ "$folder" = setup ] && setup_of[$doc]=$status
done <"$work/examples"
while IFS=$'\t' read -r doc folder status command; do
  case $folder in
    setup) continue ;;
    skip)
      echo "$doc: not run ($status): $command"
      skipped=$((skipped + 1))
      continue
      ;;
  esac
  if [[ $command == *QUAVEX.COM* ]] && [ ! -e "$built/QUAVEX.COM" ]; then
    echo "$doc: not run (this build makes no QUAVEX.COM): $command"
    skipped=$((skipped + 1))
    continue
  fi
  if [ "$folder" = build ]; then
    [ -n "${setup_of[$doc]}" ] || { fail "$doc: EXAMPLES gives no export line for a clone"; continue; }
    typed="${setup_of[$doc]} && ${command//\/usr\/share\/quavex\/QUAVEX.COM/QUAVEX.COM}"
    where=$clone/build
  else
    typed=$command
    where=$clone
  fi
  ran=$((ran + 1))
  in_terminal "$where" "$typed"
  code=$?
  echo "$doc, in ${where#"$work/"}: $command: exit status $code"
  [ "$code" -eq "$status" ] ||
    fail "$doc: '$command' ended with exit status $code, not $status: $(tail -c 600 "$work/screen" | tr -d '\r' | tr '\n' ' ')"
  # The files it names are written.
  for output in $(grep -oE -- '--(wav|trace|vcd|report) [^ ]+' <<<"$command" | cut -d' ' -f2); do
    [ "$output" = - ] || [ -s "$where/$output" ] || fail "$doc: '$command' wrote no $output"
  done
done <"$work/examples"
for doc in README.md docs/decoder.md docs/man/quavex-sim.1; do
  grep -q "^$doc	\(top\|build\)	" "$work/examples" || fail "$doc: no example found to run"
done
left=$(git -C "$clone" status --porcelain)
[ -z "$left" ] || fail "the examples leave the clone unclean: $(echo "$left" | tr '\n' ' ')"

# The installed pages link only to what is installed beside them.
if DESTDIR=$work/installed cmake --install "$built" >/dev/null 2>&1; then
  pages=$(find "$work/installed" -path '*/share/doc/quavex/*.md')
  [ -n "$pages" ] || fail "cmake --install $built installs no page in share/doc/quavex"
  for page in $pages; do
    for target in $(grep -oE '\]\([^)#]+\)' "$page" | sed 's/^](//; s/)$//' | grep -v '://'); do
      [ -e "$(dirname "$page")/$target" ] || fail "installed $(basename "$page") links $target, not installed beside it"
    done
  done
else
  fail "cmake --install $built failed"
fi
examples_said="$ran examples ran as typed, $skipped not run (each says why above)"

end_checks "the README's run is a real one; the manual pages list what --help lists; $examples_said"
