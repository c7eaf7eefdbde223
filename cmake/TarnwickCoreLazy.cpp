// First-call resolution for the framework's lazily opened libraries (see TarnwickTargets.cmake):
// the generated stand-ins call tarnwick_lazy_resolve with their index; the library is opened once
// and the function's address kept in its slot, so later calls jump straight to it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct LazySymbol {
    std::uint32_t name;    // offset in tarnwick_lazy_strings
    std::uint32_t library; // index in tarnwick_lazy_libraries
};

} // namespace

extern "C" {

extern const char tarnwick_lazy_strings[];
extern const LazySymbol tarnwick_lazy_symbols[];
extern const std::uint32_t tarnwick_lazy_libraries[];
extern void* tarnwick_lazy_slots[];
extern void* tarnwick_lazy_handles[];

__attribute__((visibility("hidden"))) void* tarnwick_lazy_resolve(std::uint32_t index)
{
    const LazySymbol& symbol = tarnwick_lazy_symbols[index];
    const char* libraryName = tarnwick_lazy_strings + tarnwick_lazy_libraries[symbol.library];
    const char* name = tarnwick_lazy_strings + symbol.name;
    void* handle = __atomic_load_n(&tarnwick_lazy_handles[symbol.library], __ATOMIC_ACQUIRE);
    if (!handle) {
        // Global scope, as a needed entry would have been; a second opening only counts up.
        handle = dlopen(libraryName, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            std::fprintf(stderr, "TarnwickCore: cannot load %s: %s\n", libraryName, dlerror());
            std::abort();
        }
        __atomic_store_n(&tarnwick_lazy_handles[symbol.library], handle, __ATOMIC_RELEASE);
    }
    void* address = dlsym(handle, name);
    if (!address) {
        std::fprintf(stderr, "TarnwickCore: %s has no symbol %s: %s\n", libraryName, name, dlerror());
        std::abort();
    }
    __atomic_store_n(&tarnwick_lazy_slots[index], address, __ATOMIC_RELEASE);
    return address;
}

} // extern "C"

// Entered from a stand-in with an empty slot, its index in r11 (scratch in every call). Keeps the
// argument registers (al counts vector arguments of variadic calls), resolves, and jumps to the
// function with the stack as the caller left it, so it returns straight to the caller.
asm(R"(
  .text
  .p2align 4
  .globl tarnwick_lazy_bounce
  .hidden tarnwick_lazy_bounce
  .type tarnwick_lazy_bounce, @function
tarnwick_lazy_bounce:
  pushq %rbp
  movq %rsp, %rbp
  subq $192, %rsp
  andq $-16, %rsp
  movq %rdi, 0(%rsp)
  movq %rsi, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %rcx, 24(%rsp)
  movq %r8, 32(%rsp)
  movq %r9, 40(%rsp)
  movq %rax, 48(%rsp)
  movaps %xmm0, 64(%rsp)
  movaps %xmm1, 80(%rsp)
  movaps %xmm2, 96(%rsp)
  movaps %xmm3, 112(%rsp)
  movaps %xmm4, 128(%rsp)
  movaps %xmm5, 144(%rsp)
  movaps %xmm6, 160(%rsp)
  movaps %xmm7, 176(%rsp)
  movl %r11d, %edi
  call tarnwick_lazy_resolve
  movq %rax, %r11
  movq 0(%rsp), %rdi
  movq 8(%rsp), %rsi
  movq 16(%rsp), %rdx
  movq 24(%rsp), %rcx
  movq 32(%rsp), %r8
  movq 40(%rsp), %r9
  movq 48(%rsp), %rax
  movaps 64(%rsp), %xmm0
  movaps 80(%rsp), %xmm1
  movaps 96(%rsp), %xmm2
  movaps 112(%rsp), %xmm3
  movaps 128(%rsp), %xmm4
  movaps 144(%rsp), %xmm5
  movaps 160(%rsp), %xmm6
  movaps 176(%rsp), %xmm7
  leave
  jmp *%r11
  .size tarnwick_lazy_bounce, .-tarnwick_lazy_bounce
)");
