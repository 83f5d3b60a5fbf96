#include "engine/audio/WavReader.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace quorvel::engine {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xfffe;
constexpr std::uint64_t kMaxWavBytes = std::uint64_t{4} << 30;

Error badWav(const std::string &text)
{
    return makeError(ErrorCode::BadAudio, "unsupported or damaged WAV file: " + text);
}

std::uint16_t u16(const std::byte *p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

std::uint32_t u32(const std::byte *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool tagIs(const std::byte *p, std::string_view tag)
{
    return std::memcmp(p, tag.data(), 4) == 0;
}

} // namespace

Result<std::vector<float>> readWavBytes(std::span<const std::byte> bytes)
{
    if (bytes.size() < 12 || !tagIs(bytes.data(), "RIFF") || !tagIs(bytes.data() + 8, "WAVE"))
        return badWav("not a RIFF/WAVE file");
    std::size_t offset = 12;
    bool haveFormat = false;
    while (offset + 8 <= bytes.size()) {
        const std::byte *chunk = bytes.data() + offset;
        const std::uint64_t length = u32(chunk + 4);
        const std::size_t body = offset + 8;
        if (tagIs(chunk, "fmt ")) {
            if (length < 16 || length > bytes.size() - body)
                return badWav("format chunk is truncated");
            std::uint16_t format = u16(chunk + 8);
            const std::uint16_t channels = u16(chunk + 10);
            const std::uint32_t rate = u32(chunk + 12);
            const std::uint16_t bits = u16(chunk + 22);
            if (format == kFormatExtensible && length >= 40)
                format = u16(chunk + 8 + 24);   // the sub-format GUID starts with the format code
            if (format != kFormatPcm || bits != 16)
                return badWav("samples are not 16-bit PCM");
            if (channels != 1)
                return badWav(std::to_string(channels) + " channels; expected mono");
            if (rate != 16000)
                return badWav("sample rate " + std::to_string(rate) + " Hz; expected 16000 Hz");
            haveFormat = true;
        } else if (tagIs(chunk, "data")) {
            if (!haveFormat)
                return badWav("data before the format chunk");
            if (length > bytes.size() - body)
                return badWav("data chunk is truncated (" + std::to_string(length) + " bytes announced, "
                              + std::to_string(bytes.size() - body) + " present)");
            std::vector<float> samples(static_cast<std::size_t>(length / 2));
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(bytes.data() + body + 2 * i))) / 32768.0f;
            return samples;
        }
        if (length > bytes.size() - body)
            return badWav("a chunk runs past the end of the file");
        offset = body + static_cast<std::size_t>(length) + (length & 1u);   // chunks are padded to even sizes
    }
    return badWav(haveFormat ? "no data chunk" : "no format chunk");
}

Result<std::vector<float>> readWavFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return makeError(ErrorCode::BadAudio, "cannot open audio file " + file.string());
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxWavBytes)
        return makeError(ErrorCode::BadAudio, "cannot read audio file " + file.string());
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), size))
        return makeError(ErrorCode::BadAudio, "cannot read audio file " + file.string());
    return readWavBytes(bytes);
}

} // namespace quorvel::engine
