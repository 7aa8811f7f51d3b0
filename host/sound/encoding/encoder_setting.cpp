/*
 * Turns what is known of an input's lossy encoding into the setting of an output's encoder, in
 * three steps. ReadInputEncoding asks libsndfile and the file's own headers for a mode, a quality
 * or a bitrate; ChooseEncoderSetting weighs that against the options and converts the result to
 * libsndfile's compression level; ApplyEncoderSetting hands it to the opened output. What could
 * not be read or met exactly travels along as a note rather than an error. The only lasting state
 * is the constant tables, and VorbisNominal is shared by the reading and the choosing.
 */
#include "sound/encoding/encoder_setting.h"

#include <unistd.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sound/encoding/codec_headers.h"

namespace host {
namespace {

// Bitrates of LAME's constant mode: MPEG-1 (32 kHz and above), then MPEG-2
// and 2.5.
const int kMpeg1Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// Both tables must ascend and hold 14 entries: Mp3Kbps counts to 14 and stops at the first rate
// above the range, which below 16 kHz leaves the entries up to 64.
const int kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// libsndfile's range of MP3 bitrates at `rate`, kbit/s.
struct KbpsRange {
    int least, most;
};
KbpsRange Mp3Range(int rate) { return rate >= 32000 ? KbpsRange{32, 320} : rate >= 16000 ? KbpsRange{8, 160} : KbpsRange{8, 64}; }

// The bitrate libsndfile's MP3 encoder takes nearest to `kbps` in `mode`
// (the constant mode's from its table), and a note where it is not `kbps`.
double Mp3Kbps(double kbps, BitrateMode mode, int rate, std::string& note) {
    const KbpsRange range = Mp3Range(rate);
    double taken = std::clamp(kbps, double(range.least), double(range.most));
    // The search compares strictly, so a tie keeps the lower rate: at 44100 Hz, 104 is as far from
    // 96 as from 112 and gives 96.
    if (mode == BitrateMode::Constant) {
        const int* table = rate >= 32000 ? kMpeg1Kbps : kMpeg2Kbps;
        double nearest = table[0];
        for (size_t i = 0; i < 14 && table[i] <= range.most; ++i)
            if (std::fabs(table[i] - taken) < std::fabs(nearest - taken)) nearest = table[i];
        taken = nearest;
    } else {
        taken = std::round(taken);
    }
    // Rounding alone moves a rate by half a kbit/s at most, so a note means that the range or the
    // table changed it. `note` is left untouched otherwise.
    if (std::fabs(taken - kbps) > 0.5) {
        char text[200];
        std::snprintf(text, sizeof text, "%g kbit/s is not an MP3 bitrate at %d Hz: %g kbit/s, the nearest", kbps, rate,
                      taken);
        note = text;
    }
    return taken;
}

// libsndfile's level for an MP3 bitrate: it truncates max - (max - min) x
// level, so the level aims half a kbit/s above.
double Mp3LevelOf(double kbps, int rate) {
    const KbpsRange r = Mp3Range(rate);
    // For 128 kbit/s at 44100 Hz this is (320 - 128 - 0.5) / 288 = 0.6649, which libsndfile turns
    // back into 128.5 and truncates to 128. The clamp matters at the top, where 320 would give a
    // level just below 0.
    return std::clamp((r.most - kbps - 0.5) / (r.most - r.least), 0.0, 1.0);
}

// Opus: libsndfile truncates (1 - level) x 250000 + 6000 bit/s a channel.
constexpr double kOpusLeast = 6000, kOpusMost = 256000;
void SetOpusBitrate(EncoderSetting& s, double kbps, int channels) {
    // `kbps` is for all channels together, the limits are for one. 96 kbit/s in stereo is 48000
    // bit/s a channel: level 0.832, quality 42000 / 25000 = 1.68.
    const double perChannel = std::round(std::clamp(kbps * 1000 / channels, kOpusLeast, kOpusMost));
    if (std::fabs(perChannel * channels / 1000 - kbps) > 0.5 && s.note.empty()) {
        char text[160];
        std::snprintf(text, sizeof text, "libsndfile writes Opus at 6-256 kbit/s a channel: %g kbit/s, the nearest",
                      perChannel * channels / 1000);
        s.note = text;
    }
    // The extra half bit/s keeps libsndfile's truncation from landing one below the rate wanted.
    s.level = std::clamp(1 - (perChannel - kOpusLeast + 0.5) / (kOpusMost - kOpusLeast), 0.0, 1.0);
    s.kbps = perChannel * channels / 1000;
    s.quality = std::round((perChannel - kOpusLeast) / 25000 * 100) / 100;
}

// Fills quality, level and kbps together, so that the three describe one setting. Only MP3 needs
// its mode set, since the other codecs keep the default, Variable.
void SetQuality(EncoderSetting& s, double q, int rate, int channels) {
    q = std::clamp(q, 0.0, 10.0);
    switch (s.codec) {
        case SF_FORMAT_MPEG_LAYER_III:
            s.mode = BitrateMode::Variable;
            s.quality = q;
            s.level = std::min(1 - q / 10, 0.9999);  // LAME takes -V below 10
            s.kbps = 0;
            break;
        case SF_FORMAT_VORBIS:
            s.quality = q;
            s.level = 1 - q / 10;
            s.kbps = static_cast<double>(VorbisNominal(q, rate, channels)) / 1000;
            break;
        case SF_FORMAT_OPUS:
            // The one scale is linear in bitrate here, so the call goes through the bitrate and
            // SetOpusBitrate writes the quality back: 2.32 gives 6 + 58 = 64 kbit/s a channel.
            SetOpusBitrate(s, (6 + 25 * q) * channels, channels);
            break;
    }
}

// The Vorbis quality (0-10, in hundredths) whose nominal bitrate is nearest
// `bps`; none where libvorbis has no mode at that rate.
std::optional<double> VorbisQualityOf(double bps, int rate, int channels) {
    // Tries all 1001 qualities, each with a libvorbis setup of its own, as the nominal bitrate
    // depends on rate and channels. Among equally near ones the lowest quality stays.
    std::optional<double> best;
    double bestDistance = 0;
    for (int hundredths = 0; hundredths <= 1000; ++hundredths) {
        const long nominal = VorbisNominal(hundredths / 100.0, rate, channels);
        // A quality without a mode reports 0, which would otherwise compete as a bitrate near a
        // low `bps`.
        if (nominal <= 0) continue;
        const double distance = std::fabs(static_cast<double>(nominal) - bps);
        if (!best || distance < bestDistance) {
            best = hundredths / 100.0;
            bestDistance = distance;
        }
    }
    return best;
}

std::string Kbps(double kbps) {
    char text[32];
    std::snprintf(text, sizeof text, "%g kbit/s", std::round(kbps * 10) / 10);
    return text;
}

// The reader borrows the descriptor, which must stay open for as long as the reader is used.
ReadAt FileReader(int fd) {
    return [fd](uint64_t offset, unsigned char* to, size_t count) -> size_t {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            // The end of the file and a failure both end the loop, and the bytes gathered so far
            // are returned, as ReadAt promises.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    };
}

std::optional<InputEncoding> Mp3Encoding(SNDFILE* input, int fd) {
    InputEncoding in;
    in.codec = SF_FORMAT_MPEG_LAYER_III;
    const int mode = sf_command(input, SFC_GET_BITRATE_MODE, nullptr, 0);
    // Any other answer, a failed command included, counts as Variable until the header says
    // otherwise.
    in.mode = mode == SF_BITRATE_MODE_CONSTANT  ? BitrateMode::Constant
              : mode == SF_BITRATE_MODE_AVERAGE ? BitrateMode::Average
                                                : BitrateMode::Variable;
    const std::optional<Mp3InfoHeader> header = fd >= 0 ? ReadMp3InfoHeader(FileReader(fd)) : std::nullopt;
    if (!header) {
        in.note = "the input's first MP3 frame was not found, so its setting is not known";
        return in;
    }
    // libsndfile reads an "Info" header without LAME's method (ffmpeg's) as
    // variable: the header's own mark of the mode comes first.
    const int method = header->lameMethod;
    // Method 0 means that no LAME method was stated, so the "Info" mark decides. A method that
    // none of these branches takes keeps libsndfile's answer.
    if (method == 1 || method == 8 || (method == 0 && header->info))
        in.mode = BitrateMode::Constant;
    else if (method == 2 || method == 9)
        in.mode = BitrateMode::Average;
    else if (method >= 3 && method <= 6)
        in.mode = BitrateMode::Variable;
    switch (in.mode) {
        case BitrateMode::Variable:
            // LAME's quality field is 100 - 10 x V - q (q its algorithm's
            // quality); else its preset, 410-500 for -V 9 to -V 0.
            // (ffmpeg writes 0, which no LAME setting gives.)
            if (header->vbrScale && *header->vbrScale >= 1 && *header->vbrScale <= 100) {
                // The integer division drops LAME's q digit: a field of 78 gives 22 / 10 = 2, that
                // is -V 2, quality 8. In floating point it would give 7.8.
                in.quality = 10 - static_cast<double>((100 - *header->vbrScale) / 10);
            } else if (header->lamePreset >= 410 && header->lamePreset <= 500 && header->lamePreset % 10 == 0) {
                // Preset 480 gives 10 - 20 / 10 = 8, the same quality as -V 2.
                in.quality = 10 - (500 - header->lamePreset) / 10.0;
            } else {
                in.note = "the input's Xing header states no variable-bitrate quality";
            }
            break;
        case BitrateMode::Constant:
            in.kbps = header->frameKbps;
            break;
        case BitrateMode::Average:
            // A byte of 255 may stand for any higher rate and 0 states none, so both fall back to
            // the average worked out from the stream's frames and bytes.
            in.kbps = header->lameKbps > 0 && header->lameKbps < 255 ? header->lameKbps : std::round(header->AverageKbps());
            if (in.kbps <= 0) in.note = "the input's header states no average bitrate";
            break;
    }
    return in;
}

std::optional<InputEncoding> OggEncoding(int codec, int fd) {
    InputEncoding in;
    in.codec = codec;
    const std::optional<OggCodecHeaders> h = fd >= 0 ? ReadOggCodecHeaders(FileReader(fd)) : std::nullopt;
    const bool opus = codec == SF_FORMAT_OPUS;
    // The header parser looks at the first logical stream by itself, so its codec must agree with
    // the one libsndfile reported before its numbers are used.
    if (!h || (h->codec == OggCodecHeaders::Codec::Opus) != opus) {
        in.note = "the input's codec headers were not read, so its setting is not known";
        return in;
    }
    if (!opus) {
        const bool managed = h->upper > 0 || h->lower > 0;
        double bps = h->nominal > 0 ? h->nominal : managed ? (std::max(h->upper, 0) + std::max(h->lower, 0)) / 2.0 : 0;
        if (h->nominal <= 0 && h->upper > 0 && h->lower > 0) bps = (h->upper + h->lower) / 2.0;
        if (bps <= 0) {
            in.note = "the input's header states no nominal bitrate";
            return in;
        }
        in.kbps = bps / 1000;
        // The quality is sought at the input's own rate and channels. ChooseEncoderSetting carries
        // over this quality, not the bitrate, so a resampled output may have another nominal
        // bitrate.
        in.quality = VorbisQualityOf(bps, h->sampleRate, h->channels);
        if (!in.quality) in.note = "libvorbis has no quality mode at the input's rate";
        if (managed) {
            in.mode = BitrateMode::Constant;
            in.note = "the input's bitrate is managed (" + Kbps(bps / 1000) +
                      "); libsndfile writes Vorbis at a variable bitrate only: the quality whose nominal bitrate is "
                      "nearest";
        }
        return in;
    }
    // opusenc's options name the bitrate asked for; else the packets' average.
    const std::string& options = h->encoderOptions;
    const size_t at = options.find("--bitrate ");
    // The 10 skips "--bitrate " itself; strtod stops at the next option, so "--bitrate 96
    // --hard-cbr" gives 96.
    if (at != std::string::npos) in.kbps = std::strtod(options.c_str() + at + 10, nullptr);
    // Written as a negation so that a NaN from the text falls back to the average as well as 0
    // does.
    if (!(in.kbps > 0)) in.kbps = std::round(h->AverageKbps());
    // Packet sizes count only where no options were recorded. The last packet is exempt from the
    // size test, so a single packet would prove nothing.
    const bool constant = options.find("--hard-cbr") != std::string::npos ||
                          (options.empty() && h->packetsOfOneSize && h->audioPackets >= 2);
    if (constant) {
        in.mode = BitrateMode::Constant;
        in.note = "the input is Opus at a constant bitrate; libsndfile writes Opus at a variable bitrate only: at "
                  "the same target bitrate";
    }
    if (!(in.kbps > 0)) in.note = "the input's bitrate is not known";
    return in;
}

}  // namespace

// Every codec but MP3 and Vorbis comes out as libopus, so callers pass one of the three.
std::string EncoderName(int codec) {
    return codec == SF_FORMAT_MPEG_LAYER_III ? "LAME" : codec == SF_FORMAT_VORBIS ? "libvorbis" : "libopus";
}

std::string ModeName(BitrateMode mode) {
    return mode == BitrateMode::Constant ? "cbr" : mode == BitrateMode::Average ? "abr" : "vbr";
}

std::string SettingText(const EncoderSetting& s) {
    char text[64];
    if (s.codec == SF_FORMAT_MPEG_LAYER_III) {
        if (s.mode == BitrateMode::Constant) std::snprintf(text, sizeof text, "-b %g", s.kbps);
        else if (s.mode == BitrateMode::Average) std::snprintf(text, sizeof text, "--abr %g", s.kbps);
        else std::snprintf(text, sizeof text, "-V %g", std::round((10 - s.quality.value_or(0)) * 1000) / 1000);
        return text;
    }
    if (s.codec == SF_FORMAT_VORBIS) {
        std::snprintf(text, sizeof text, "-q %g", s.quality.value_or(0));
        return text;
    }
    return Kbps(s.kbps);
}

// A value does not mean that a setting was found: quality and kbps may both be unset, with the
// note saying why.
std::optional<InputEncoding> ReadInputEncoding(SNDFILE* input, int format, int fd) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_MPEG_LAYER_III:
            return Mp3Encoding(input, fd);
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
            return OggEncoding(format & SF_FORMAT_SUBMASK, fd);
        default:
            return std::nullopt;
    }
}

// The first source that applies wins: --quality, --bitrate, the input, the default. `rate` and
// `channels` are the output's, so limits follow the output: a 320 kbit/s constant MP3 going to
// 22050 Hz gets 160 and a note.
std::optional<EncoderSetting> ChooseEncoderSetting(int format, int rate, int channels,
                                                   const std::optional<InputEncoding>& input,
                                                   const EncoderRequest& asked) {
    const int codec = format & SF_FORMAT_SUBMASK;
    if (codec != SF_FORMAT_MPEG_LAYER_III && codec != SF_FORMAT_VORBIS && codec != SF_FORMAT_OPUS) return std::nullopt;
    EncoderSetting s;
    s.codec = codec;
    // `mp3Mode` matters for MP3 alone. Vorbis takes the quality with the nearest nominal bitrate,
    // or 5 where libvorbis offers none.
    const auto byBitrate = [&](double kbps, BitrateMode mp3Mode) {
        if (codec == SF_FORMAT_MPEG_LAYER_III) {
            s.mode = mp3Mode;
            s.kbps = Mp3Kbps(kbps, mp3Mode, rate, s.note);
            s.level = Mp3LevelOf(s.kbps, rate);
        } else if (codec == SF_FORMAT_OPUS) {
            SetOpusBitrate(s, kbps, channels);
        } else if (const std::optional<double> q = VorbisQualityOf(kbps * 1000, rate, channels)) {
            SetQuality(s, *q, rate, channels);
        } else {
            SetQuality(s, 5, rate, channels);
        }
    };
    if (asked.quality) {
        s.from = "--quality";
        SetQuality(s, *asked.quality, rate, channels);
        return s;
    }
    if (asked.kbps) {
        s.from = "--bitrate";
        byBitrate(*asked.kbps, BitrateMode::Constant);
        if (codec == SF_FORMAT_VORBIS)
            s.note = "libsndfile writes Vorbis at a variable bitrate only: the quality whose nominal bitrate is nearest";
        return s;
    }
    const bool same = input && input->codec == codec;
    // An input of the same codec that yielded neither number falls through to the default, and its
    // note is kept there to explain why.
    if (same && (input->quality || input->kbps > 0)) {
        s.from = "input";
        if (input->quality && (codec != SF_FORMAT_MPEG_LAYER_III || input->mode == BitrateMode::Variable))
            SetQuality(s, *input->quality, rate, channels);
        else
            byBitrate(input->kbps, input->mode);
        // The input's note comes first, then any that the conversion added, so neither hides the
        // other.
        if (!input->note.empty()) s.note = input->note + (s.note.empty() ? "" : "; " + s.note);
        return s;
    }
    // The defaults: MP3 -V 2, Vorbis -q 5, Opus 64 kbit/s a channel.
    s.from = "default";
    SetQuality(s, codec == SF_FORMAT_MPEG_LAYER_III ? 8 : codec == SF_FORMAT_VORBIS ? 5 : 2.32, rate, channels);
    if (same) s.note = input->note;
    return s;
}

bool ApplyEncoderSetting(SNDFILE* output, const EncoderSetting& s) {
    // sf_command takes a pointer to non-const data, hence the copy of the level.
    double level = s.level;
    if (sf_command(output, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) return false;
    if (s.codec != SF_FORMAT_MPEG_LAYER_III) return true;
    int mode = s.mode == BitrateMode::Constant  ? SF_BITRATE_MODE_CONSTANT
               : s.mode == BitrateMode::Average ? SF_BITRATE_MODE_AVERAGE
                                                : SF_BITRATE_MODE_VARIABLE;
    return sf_command(output, SFC_SET_BITRATE_MODE, &mode, sizeof mode) == SF_TRUE;
}

// Runs libvorbis's encoder setup without encoding anything and reads the bitrate it settles on.
// libvorbis counts quality to 1, so 5 is passed as 0.5.
long VorbisNominal(double q, int rate, int channels) {
    vorbis_info info;
    vorbis_info_init(&info);
    long nominal = 0;
    if (vorbis_encode_setup_vbr(&info, channels, rate, static_cast<float>(q / 10)) == 0 &&
        vorbis_encode_setup_init(&info) == 0)
        nominal = info.bitrate_nominal;
    // Clearing is needed whether or not the setup succeeded, and it wipes `info`, so the bitrate
    // is copied out before it.
    vorbis_info_clear(&info);
    return nominal;
}

}  // namespace host
