# SPDX-License-Identifier: GPL-2.0-or-later
# A boot sector that runs a DOS .COM program on a bare PC (here QEMU's): it loads the program
# from the floppy's next sectors to 1000h:0100h, as DOS loads a .COM, and serves the little
# of DOS and the BIOS the demonstration program uses. What the program prints goes out of the
# PC's serial ports: DOS's text (interrupt 21h function 09h) to COM1, the teletype's characters
# (interrupt 10h function 0Eh) to COM2. Its exit code goes to QEMU's debug-exit port at F4h,
# which ends QEMU with exit status 2 * code + 1. The key (interrupt 16h) is Enter, at once.
        .code16
        .set PROGRAM_SEGMENT, 0x1000
        .set SECTORS, 100                # 50 KiB: any .COM the floppy holds beyond is zeros
        .set COM1, 0x3F8
        .set COM2, 0x2F8
        .set EXIT_PORT, 0xF4
        .set UNSERVED, 0x7F              # exit code for a call this PC does not serve

        .globl start
start:
        cli
        xorw %ax, %ax
        movw %ax, %ds
        movw %ax, %ss
        movw $0x7C00, %sp
        sti
        movb %dl, drive
        # The program's sectors, one at a time: LBA 1 on, 18 sectors a track, 2 heads.
        movw $1, %si
        movw $(PROGRAM_SEGMENT + 0x10), %di
load:
        movw %si, %ax
        xorw %dx, %dx
        movw $18, %cx
        divw %cx                         # ax: track * 2 + head, dx: sector - 1
        movb %dl, %cl
        incb %cl
        movb %al, %dh
        andb $1, %dh
        shrw $1, %ax
        movb %al, %ch
        movb drive, %dl
        movw %di, %es
        xorw %bx, %bx
        movw $0x0201, %ax
        int $0x13
        jc failed
        addw $0x20, %di
        incw %si
        cmpw $(SECTORS + 1), %si
        jne load
        # The interrupts the program calls, in the vector table.
        cli
        movw $dos, 0x21 * 4
        movw %cs, 0x21 * 4 + 2
        movw $exit0, 0x20 * 4
        movw %cs, 0x20 * 4 + 2
        movw $keyboard, 0x16 * 4
        movw %cs, 0x16 * 4 + 2
        movw $video, 0x10 * 4
        movw %cs, 0x10 * 4 + 2
        # The program segment: int 20h at its start, as in a PSP, so that a ret ends the program.
        movw $PROGRAM_SEGMENT, %ax
        movw %ax, %es
        movw $0x20CD, %es:0
        movw %ax, %ds
        movw %ax, %ss
        movw $0xFFFE, %sp
        movw $0, %es:0xFFFE
        sti
        ljmp $PROGRAM_SEGMENT, $0x100

failed:
        movb $UNSERVED, %al
        jmp finish

# Writes AL to the serial port at DX once it has room.
serial:
        pushw %ax
        addw $5, %dx
room:
        inb %dx, %al
        testb $0x20, %al
        jz room
        subw $5, %dx
        popw %ax
        outb %al, %dx
        ret

dos:
        cmpb $0x09, %ah
        je print
        cmpb $0x4C, %ah
        je exit
        cmpb $0x00, %ah
        je exit0
        movb $UNSERVED, %al
        jmp finish
print:
        pushw %ax
        pushw %dx
        pushw %si
        movw %dx, %si
next:
        lodsb
        cmpb $'$', %al
        je printed
        movw $COM1, %dx
        call serial
        jmp next
printed:
        popw %si
        popw %dx
        popw %ax
        iret
exit0:
        xorb %al, %al
exit:
finish:
        outb %al, $EXIT_PORT
        hlt
        jmp finish

keyboard:
        movw $0x1C0D, %ax
        iret

video:
        cmpb $0x0E, %ah
        jne served
        pushw %dx
        movw $COM2, %dx
        call serial
        popw %dx
served:
        iret

drive:  .byte 0
        .org 510
        .byte 0x55, 0xAA
