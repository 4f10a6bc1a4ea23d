#pragma once

// What the processor offers the synth's vector paths, asked once per run.

namespace tunelet::synth {

// Whether the processor has AVX2 and FMA, which the vector paths of the table lookups and of
// the exponentials need; always false off x86-64.
bool cpu_has_avx2_fma();

} // namespace tunelet::synth
