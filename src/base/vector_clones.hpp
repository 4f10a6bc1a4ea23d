#pragma once

// TUNELET_CLONED marks a function whose simple loops vectorise twice as wide with AVX2: it is
// built twice and the version for the processor is picked at load time. The arithmetic, and so
// every value, is the same in both versions (no fused multiply-adds: the build turns
// contraction off). ThreadSanitizer cannot run the resolver that picks a clone (it runs before
// the sanitizer has started), so its builds define TUNELET_NO_CLONES and take the portable
// version only.

#if defined(__x86_64__) && !defined(TUNELET_NO_CLONES)
#define TUNELET_CLONED __attribute__((target_clones("avx2", "default")))
#else
#define TUNELET_CLONED
#endif
