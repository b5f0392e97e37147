# Entry and exit of the 32-bit oracle runner's guest code (i386, Intel syntax). The code
# runs with the guest's own registers; the runner's state is kept in static words.
        .intel_syntax noprefix
        .text

        .globl _start
_start:
        xor ebp, ebp
        and esp, -16
        call vl_oracle32_main
        mov ebx, eax
        mov eax, 252                    # exit_group
        int 0x80

# long vl_sys(n, a, b, c, d, e, f): the system call n with up to six arguments.
        .globl vl_sys
vl_sys:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, [esp + 20]
        mov ebx, [esp + 24]
        mov ecx, [esp + 28]
        mov edx, [esp + 32]
        mov esi, [esp + 36]
        mov edi, [esp + 40]
        mov ebp, [esp + 44]
        int 0x80
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret

# int vl_oracle32_enter(struct vl_oracle_regs*, u32 entry): loads the registers and jumps
# to the code; returns 0 once the signal handler has sent the code to vl_oracle32_exit
# (registers stored back into the same record), or 1 from vl_oracle32_fault_return.
        .globl vl_oracle32_enter
vl_oracle32_enter:
        push ebp
        push ebx
        push esi
        push edi
        mov [host_esp], esp
        mov eax, [esp + 20]
        mov [out_regs], eax
        mov ecx, [esp + 24]
        mov [entry], ecx
        fxrstor [eax + 64]
        push dword ptr [eax + 32]
        popfd
        mov ecx, [eax + 4]
        mov edx, [eax + 8]
        mov ebx, [eax + 12]
        mov esp, [eax + 16]
        mov ebp, [eax + 20]
        mov esi, [eax + 24]
        mov edi, [eax + 28]
        mov eax, [eax + 0]
        jmp dword ptr [entry]

        .globl vl_oracle32_exit
vl_oracle32_exit:
        mov [guest_esp], esp
        mov esp, [host_esp]
        pushfd
        push eax
        mov eax, [out_regs]
        mov [eax + 4], ecx
        mov [eax + 8], edx
        mov [eax + 12], ebx
        mov [eax + 20], ebp
        mov [eax + 24], esi
        mov [eax + 28], edi
        pop ecx
        mov [eax + 0], ecx
        pop ecx
        mov [eax + 32], ecx
        mov ecx, [guest_esp]
        mov [eax + 16], ecx
        mov ecx, [vl_oracle32_exit_eip]
        mov [eax + 36], ecx
        frstor [vl_oracle32_exit_x87]
        fxsave [eax + 64]
        fninit
        cld
        xor eax, eax
        jmp 1f

        .globl vl_oracle32_fault_return
vl_oracle32_fault_return:
        mov esp, [host_esp]
        fninit
        cld
        mov eax, 1
1:      pop edi
        pop esi
        pop ebx
        pop ebp
        ret

        .globl vl_oracle32_restorer
vl_oracle32_restorer:
        mov eax, 173                    # rt_sigreturn
        int 0x80

        .bss
        .p2align 2
host_esp:  .long 0
guest_esp: .long 0
out_regs:  .long 0
entry:     .long 0

        .section .note.GNU-stack, "", @progbits
