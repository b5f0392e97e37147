# Entry and exit of the oracle runner's guest code (x86-64, Intel syntax).
# The code runs with the guest registers in the low halves of the host registers and r15
# pointing at the control block (offsets in protocol.h).
        .intel_syntax noprefix
        .text

        .globl _start
_start:
        xor ebp, ebp
        and rsp, -16
        call vl_oracle_main
        mov edi, eax
        mov eax, 231                    # exit_group
        syscall

# int vl_oracle_enter(control block, struct vl_oracle_regs*): loads the registers, runs the
# code, and returns 0 once the code jumped to vl_oracle_exit (registers stored back into
# the same record), or 1 from vl_oracle_fault_return after a signal.
        .globl vl_oracle_enter
vl_oracle_enter:
        push rbx
        push rbp
        push r12
        push r13
        push r14
        push r15
        mov r15, rdi
        mov [r15 + 16], rsp
        mov [r15 + 64], rsi
        fxrstor [rsi + 64]
        mov eax, [rsi + 32]
        push rax
        popfq
        mov eax, [rsi + 0]
        mov ecx, [rsi + 4]
        mov edx, [rsi + 8]
        mov ebx, [rsi + 12]
        mov esp, [rsi + 16]
        mov ebp, [rsi + 20]
        mov edi, [rsi + 28]
        mov esi, [rsi + 24]
        jmp qword ptr [r15 + 24]

        .globl vl_oracle_exit
vl_oracle_exit:
        mov [r15 + 56], rsp
        mov rsp, [r15 + 16]
        pushfq
        push rax
        mov rax, [r15 + 64]
        mov [rax + 4], ecx
        mov [rax + 8], edx
        mov [rax + 12], ebx
        mov [rax + 20], ebp
        mov [rax + 24], esi
        mov [rax + 28], edi
        pop rcx
        mov [rax + 0], ecx
        pop rcx
        mov [rax + 32], ecx
        mov ecx, [r15 + 56]
        mov [rax + 16], ecx
        mov ecx, [r15 + 8]
        mov [rax + 36], ecx
        fxsave [rax + 64]
        fninit
        cld
        xor eax, eax
        jmp 1f

        .globl vl_oracle_fault_return
vl_oracle_fault_return:
        mov rsp, [r15 + 16]
        fninit
        cld
        mov eax, 1
1:      pop r15
        pop r14
        pop r13
        pop r12
        pop rbp
        pop rbx
        ret

        .globl vl_oracle_restorer
vl_oracle_restorer:
        mov eax, 15                     # rt_sigreturn
        syscall

        .section .note.GNU-stack, "", @progbits
