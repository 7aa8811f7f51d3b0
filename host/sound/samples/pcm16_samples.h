// 16-bit PCM straight between a file's samples and the effect's blocks of
// doubles, skipping libsndfile's interleaved doubles on the way in and out. The values are libsndfile's own: reading
// gives its normalised doubles (sample / 32768), writing its clipping conversion, and Available() checks both against
// the libsndfile this process runs with, once, before they are used; where they differ (another version, another CPU)
// the host keeps to sf_readf_double and sf_writef_double.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::pcm16 {

// True when the conversions below give the bytes and values that libsndfile
// gives here, and TARGETON_PCM16 is not "0" (for comparing outputs). Checked
// once per process on a sample of values across the whole scale, in memory.
bool Available();

// The whole proof, for the tests: every step of the 16-bit scale with the
// rounding ties around it, and every 16-bit value read back.
bool AgreesEverywhere();

// Whether a libsndfile format code holds 16-bit PCM, which libsndfile reads
// as the file's own samples (sf_readf_short) in any container and byte order.
bool Is16Bit(int format);

// Whether writing a format's 16-bit samples ourselves gives what libsndfile
// writes from doubles: its PCM containers, not FLAC, whose encoder scales
// doubles by 32767 rather than 32768.
bool Writes16BitAsPcm(int format);

// `frames` interleaved frames of `channels` (1 or 2) into left (and right for
// two), as sf_readf_double gives them; the largest magnitude per channel.
void Decode(const int16_t* in, size_t frames, int channels, double* left, double* right, double peak[2]);

// The block back into interleaved samples, as sf_writef_double writes them
// with clipping on: beyond full scale clips, NaN gives -32768.
void Encode(const double* left, const double* right, size_t frames, int channels, int16_t* out);

// Files of more than two channels, a channel at a time: channel `c` of
// `frames` interleaved frames of `channels` into `out`, as Decode gives it,
// and its largest magnitude; and a channel into its place among them, as
// Encode writes it.
double DecodeChannel(const int16_t* in, size_t frames, int channels, int c, double* out);
void EncodeChannel(const double* in, size_t frames, int channels, int c, int16_t* out);

}  // namespace host::pcm16
