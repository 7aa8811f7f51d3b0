// 24-bit PCM between a file's samples and the effect's blocks of doubles,
// skipping libsndfile's interleaved doubles: the samples travel as
// libsndfile's 32-bit integers (sf_readf_int / sf_writef_int, the 24-bit code
// in the upper three bytes), which its PCM code converts by shifting alone.
// The values are libsndfile's own: reading gives its normalised doubles
// (code / 8388608), writing its clipping conversion, and Available() checks
// both against the libsndfile this process runs with, once, before they are
// used; where they differ the host keeps to sf_readf_double and
// sf_writef_double.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::pcm24 {

// True when the conversions below give the bytes and values that libsndfile
// gives here, and TARGETON_PCM24 is not "0" (for comparing outputs). Checked
// once per process on a sample of values across the whole scale, in memory.
bool Available();

// The whole proof, for the tests: every 24-bit code read back, and every
// `encodeStride`-th step of the 24-bit scale with the rounding ties around it.
bool AgreesEverywhere(int encodeStride);

// Whether a libsndfile format code is 24-bit PCM in a container that
// libsndfile's PCM code reads and writes (WAV and its kin, AIFF, CAF, AU),
// where 24-bit samples as integers are the file's bytes shifted. Not FLAC,
// whose encoder scales doubles by 8388607 rather than 8388608.
bool Is24BitPcm(int format);

// `frames` interleaved frames of `channels` (1 or 2) of 24-bit codes in the
// upper bytes of 32-bit integers, as sf_readf_int gives them, into left (and
// right for two) as sf_readf_double gives them; the largest magnitude per
// channel (peak[1] zero for one channel).
void Decode(const int32_t* in, size_t frames, int channels, double* left, double* right, double peak[2]);

// The block back into interleaved 32-bit integers whose upper three bytes are
// what sf_writef_double writes with clipping on (beyond full scale clips, NaN
// gives -8388608); sf_writef_int keeps those bytes.
void Encode(const double* left, const double* right, size_t frames, int channels, int32_t* out);

}  // namespace host::pcm24
