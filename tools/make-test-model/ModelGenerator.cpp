#include "tools/make-test-model/ModelGenerator.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace quorvel::tools {
namespace {

using engine::ErrorCode;
using engine::makeError;
using engine::WeightType;

// Random numbers that are fast enough for a 800-million-weight file.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull) {}
    std::uint64_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    // Uniform with standard deviation `deviation`.
    float spread(float deviation)
    {
        const double unit = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);   // [0, 1)
        return static_cast<float>((2.0 * unit - 1.0) * std::sqrt(3.0) * deviation);
    }

private:
    std::uint64_t m_state;
};

std::vector<float> slaneyMelFilters(int bins)
{
    constexpr double sampleRate = 16000.0;
    constexpr int frequencies = 201;
    auto toMel = [](double hz) {
        constexpr double linearStep = 200.0 / 3.0;
        return hz < 1000.0 ? hz / linearStep : 15.0 + std::log(hz / 1000.0) / (std::log(6.4) / 27.0);
    };
    auto toHz = [](double mel) {
        constexpr double linearStep = 200.0 / 3.0;
        return mel < 15.0 ? mel * linearStep : 1000.0 * std::exp((std::log(6.4) / 27.0) * (mel - 15.0));
    };
    std::vector<double> edges(static_cast<std::size_t>(bins) + 2);
    const double top = toMel(sampleRate / 2.0);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = toHz(top * static_cast<double>(i) / static_cast<double>(bins + 1));
    std::vector<float> filters(static_cast<std::size_t>(bins) * frequencies);
    for (int m = 0; m < bins; ++m) {
        const double lower = edges[static_cast<std::size_t>(m)];
        const double centre = edges[static_cast<std::size_t>(m) + 1];
        const double upper = edges[static_cast<std::size_t>(m) + 2];
        const double norm = 2.0 / (upper - lower);
        for (int k = 0; k < frequencies; ++k) {
            const double hz = sampleRate / 2.0 * k / (frequencies - 1);
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            filters[static_cast<std::size_t>(m) * frequencies + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

struct Template {
    std::vector<float> filters;   // [80 × 201]
    std::vector<std::byte> vocabularyBlock;   // count + records, as stored
};

engine::Result<Template> readTemplate(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return makeError(ErrorCode::FileUnreadable, "cannot open template " + file.string());
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto i32 = [&](std::size_t offset) {
        std::int32_t v = 0;
        if (offset + 4 <= bytes.size())
            std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    if (bytes.size() < 56 || i32(0) != 0x67676d6c)
        return makeError(ErrorCode::BadMagic, "template " + file.string() + " is not a model file");
    const int bins = i32(48);
    const int frequencies = i32(52);
    const std::size_t filterBytes = static_cast<std::size_t>(bins) * static_cast<std::size_t>(frequencies) * 4;
    if (bins <= 0 || frequencies != 201 || 56 + filterBytes > bytes.size())
        return makeError(ErrorCode::BadMelFilters, "template " + file.string() + " has no usable mel filters");
    Template t;
    t.filters.resize(filterBytes / 4);
    std::memcpy(t.filters.data(), bytes.data() + 56, filterBytes);
    const auto *vocabulary = reinterpret_cast<const std::byte *>(bytes.data() + 56 + filterBytes);
    t.vocabularyBlock.assign(vocabulary, reinterpret_cast<const std::byte *>(bytes.data() + bytes.size()));
    return t;
}

class ModelWriter {
public:
    ModelWriter(const ModelShape &shape, const ByteSink &sink)
        : m_shape(shape)
        , m_sink(sink)
        , m_random(shape.seed)
    {
    }

    bool raw(const void *data, std::size_t size) { return m_ok = m_ok && m_sink(data, size); }
    bool i32(std::int32_t value) { return raw(&value, 4); }
    [[nodiscard]] bool ok() const { return m_ok; }

    enum class Role { Plain, Conv, Matrix };

    // Writes one record; `values` generates element i (ne order, element 0 fastest).
    void tensor(const std::string &name, std::vector<int> shape, Role role, const std::function<float(std::size_t)> &values)
    {
        const WeightType type = typeFor(role);
        std::size_t count = 1;
        for (const int n : shape)
            count *= static_cast<std::size_t>(n);
        i32(static_cast<std::int32_t>(shape.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(static_cast<std::int32_t>(type));
        for (const int n : shape)
            i32(n);
        raw(name.data(), name.size());
        // Row by row keeps memory small for the big matrices.
        const auto rowLength = static_cast<std::size_t>(shape[0]);
        std::vector<float> row(rowLength);
        std::vector<std::byte> stored;
        for (std::size_t first = 0; first < count && m_ok; first += rowLength) {
            for (std::size_t i = 0; i < rowLength; ++i)
                row[i] = values(first + i);
            encode(type, row, stored);
            raw(stored.data(), stored.size());
        }
    }

    float randomWeight() { return m_random.spread(m_shape.weightScale); }
    float spread(float deviation) { return m_random.spread(deviation); }

private:
    WeightType typeFor(Role role) const
    {
        const int code = m_shape.fileType % 1000;
        if (role == Role::Plain)
            return WeightType::F32;
        if (role == Role::Conv)
            return code == 0 ? WeightType::F32 : WeightType::F16;
        return *engine::matrixTypeForFileType(code);
    }

    static void encode(WeightType type, const std::vector<float> &row, std::vector<std::byte> &out)
    {
        out.clear();
        auto put16 = [&](std::uint16_t v) {
            out.push_back(static_cast<std::byte>(v & 0xff));
            out.push_back(static_cast<std::byte>(v >> 8));
        };
        if (type == WeightType::F32) {
            out.resize(row.size() * 4);
            std::memcpy(out.data(), row.data(), out.size());
            return;
        }
        if (type == WeightType::F16) {
            for (const float v : row)
                put16(engine::floatToHalf(v));
            return;
        }
        for (std::size_t b = 0; b < row.size(); b += 32) {
            const float *x = row.data() + b;
            float maxAbs = 0.0f, extreme = 0.0f, low = x[0], high = x[0];
            for (int j = 0; j < 32; ++j) {
                if (std::fabs(x[j]) > maxAbs) {
                    maxAbs = std::fabs(x[j]);
                    extreme = x[j];
                }
                low = std::min(low, x[j]);
                high = std::max(high, x[j]);
            }
            switch (type) {
            case WeightType::Q8_0: {
                const float d = maxAbs / 127.0f;
                const float inverse = d != 0.0f ? 1.0f / d : 0.0f;
                put16(engine::floatToHalf(d));
                for (int j = 0; j < 32; ++j)
                    out.push_back(static_cast<std::byte>(static_cast<std::int8_t>(std::round(x[j] * inverse))));
                break;
            }
            case WeightType::Q4_0:
            case WeightType::Q5_0: {
                const bool five = type == WeightType::Q5_0;
                const float d = extreme / (five ? -16.0f : -8.0f);
                const float inverse = d != 0.0f ? 1.0f / d : 0.0f;
                const int top = five ? 31 : 15;
                const float offset = five ? 16.5f : 8.5f;
                int q[32];
                for (int j = 0; j < 32; ++j)
                    q[j] = std::min(top, static_cast<int>(x[j] * inverse + offset));
                put16(engine::floatToHalf(d));
                if (five) {
                    std::uint32_t bits = 0;
                    for (int j = 0; j < 32; ++j)
                        bits |= static_cast<std::uint32_t>((q[j] >> 4) & 1) << j;
                    for (int k = 0; k < 4; ++k)
                        out.push_back(static_cast<std::byte>((bits >> (8 * k)) & 0xff));
                }
                for (int j = 0; j < 16; ++j)
                    out.push_back(static_cast<std::byte>((q[j] & 0xf) | ((q[j + 16] & 0xf) << 4)));
                break;
            }
            case WeightType::Q4_1:
            case WeightType::Q5_1: {
                const bool five = type == WeightType::Q5_1;
                const float d = (high - low) / (five ? 31.0f : 15.0f);
                const float inverse = d != 0.0f ? 1.0f / d : 0.0f;
                int q[32];
                for (int j = 0; j < 32; ++j)
                    q[j] = std::min(five ? 31 : 15, static_cast<int>((x[j] - low) * inverse + 0.5f));
                put16(engine::floatToHalf(d));
                put16(engine::floatToHalf(low));
                if (five) {
                    std::uint32_t bits = 0;
                    for (int j = 0; j < 32; ++j)
                        bits |= static_cast<std::uint32_t>((q[j] >> 4) & 1) << j;
                    for (int k = 0; k < 4; ++k)
                        out.push_back(static_cast<std::byte>((bits >> (8 * k)) & 0xff));
                }
                for (int j = 0; j < 16; ++j)
                    out.push_back(static_cast<std::byte>((q[j] & 0xf) | ((q[j + 16] & 0xf) << 4)));
                break;
            }
            default:
                break;
            }
        }
    }

    const ModelShape &m_shape;
    const ByteSink &m_sink;
    Random m_random;
    bool m_ok = true;
};

} // namespace

ModelShape ModelShape::toy()
{
    return ModelShape{};
}

ModelShape ModelShape::tiny()
{
    ModelShape s;
    s.width = 384;
    s.audioHeads = s.textHeads = 6;
    s.audioLayers = s.textLayers = 4;
    return s;
}

ModelShape ModelShape::base()
{
    ModelShape s;
    s.width = 512;
    s.audioHeads = s.textHeads = 8;
    s.audioLayers = s.textLayers = 6;
    return s;
}

ModelShape ModelShape::largeV3Turbo()
{
    ModelShape s;
    s.vocabSize = 51866;
    s.width = 1280;
    s.audioHeads = s.textHeads = 20;
    s.audioLayers = 32;
    s.textLayers = 4;
    s.melBins = 128;
    return s;
}

bool ModelShape::named(const std::string &name, ModelShape &shape)
{
    if (name == "toy")
        shape = toy();
    else if (name == "tiny")
        shape = tiny();
    else if (name == "base")
        shape = base();
    else if (name == "large-v3-turbo")
        shape = largeV3Turbo();
    else
        return false;
    return true;
}

int fileTypeForName(const std::string &name)
{
    if (name == "f32") return 0;
    if (name == "f16") return 1;
    if (name == "q4_0") return 2002;
    if (name == "q4_1") return 2003;
    if (name == "q8_0") return 2007;
    if (name == "q5_0") return 2008;
    if (name == "q5_1") return 2009;
    return -1;
}

std::filesystem::path templateFor(const std::filesystem::path &dataFolder, int vocabSize)
{
    return dataFolder / (vocabSize == 51864 ? "whisper-vocab-mel-en.ggml" : "whisper-vocab-mel-multilingual.ggml");
}

engine::Result<void> generateModel(const ModelShape &shape, const std::filesystem::path &templateFile, const ByteSink &sink)
{
    auto source = readTemplate(templateFile);
    if (!source)
        return source.error();
    if (!engine::matrixTypeForFileType(shape.fileType % 1000))
        return makeError(ErrorCode::UnsupportedType, "unknown file type " + std::to_string(shape.fileType));
    const int s = shape.width;
    ModelWriter w(shape, sink);
    using Role = ModelWriter::Role;

    w.i32(0x67676d6c);
    for (const int v : {shape.vocabSize, shape.audioContext, s, shape.audioHeads, shape.audioLayers, shape.textContext, s,
                        shape.textHeads, shape.textLayers, shape.melBins, shape.fileType})
        w.i32(v);
    const auto filters = shape.melBins == static_cast<int>(source->filters.size() / 201) ? source->filters
                                                                                         : slaneyMelFilters(shape.melBins);
    w.i32(shape.melBins);
    w.i32(201);
    w.raw(filters.data(), filters.size() * 4);
    w.raw(source->vocabularyBlock.data(), source->vocabularyBlock.size());

    auto random = [&](std::size_t) { return w.randomWeight(); };
    auto normWeight = [&](std::size_t) { return 1.0f + w.spread(0.1f); };
    auto bias = [&](std::size_t) { return w.spread(0.02f); };
    auto linear = [&](const std::string &prefix, int inputs, int outputs, bool withBias) {
        w.tensor(prefix + ".weight", {inputs, outputs}, Role::Matrix, random);
        if (withBias)
            w.tensor(prefix + ".bias", {outputs}, Role::Plain, bias);
    };
    auto norm = [&](const std::string &prefix) {
        w.tensor(prefix + ".weight", {s}, Role::Plain, normWeight);
        w.tensor(prefix + ".bias", {s}, Role::Plain, bias);
    };

    // Decoder first: readers must not depend on the order of the records.
    w.tensor("decoder.positional_embedding", {s, shape.textContext}, Role::Plain, [&](std::size_t) { return w.spread(0.01f); });
    w.tensor("decoder.token_embedding.weight", {s, shape.vocabSize}, Role::Matrix, random);
    // One attention ("<block>.attn" or "<block>.cross_attn") with its layer norm; the key has no bias.
    auto attention = [&](const std::string &prefix) {
        norm(prefix + "_ln");
        linear(prefix + ".query", s, s, true);
        linear(prefix + ".key", s, s, false);
        linear(prefix + ".value", s, s, true);
        linear(prefix + ".out", s, s, true);
    };
    auto mlp = [&](const std::string &block) {
        norm(block + ".mlp_ln");
        linear(block + ".mlp.0", s, 4 * s, true);
        linear(block + ".mlp.2", 4 * s, s, true);
    };
    for (int i = 0; i < shape.textLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        attention(p + ".attn");
        attention(p + ".cross_attn");
        mlp(p);
    }
    norm("decoder.ln");

    const int half = s / 2;
    const double increment = std::log(10000.0) / std::max(1, half - 1);
    w.tensor("encoder.positional_embedding", {s, shape.audioContext}, Role::Plain, [&](std::size_t i) {
        const auto t = static_cast<double>(i / static_cast<std::size_t>(s));
        const auto c = static_cast<int>(i % static_cast<std::size_t>(s));
        const double angle = t * std::exp(-increment * (c % half));
        return static_cast<float>(c < half ? std::sin(angle) : std::cos(angle));
    });
    w.tensor("encoder.conv1.weight", {3, shape.melBins, s}, Role::Conv, [&](std::size_t) { return w.spread(0.05f); });
    w.tensor("encoder.conv1.bias", {1, s}, Role::Plain, bias);
    w.tensor("encoder.conv2.weight", {3, s, s}, Role::Conv, random);
    w.tensor("encoder.conv2.bias", {1, s}, Role::Plain, bias);
    for (int i = 0; i < shape.audioLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        attention(p + ".attn");
        mlp(p);
    }
    norm("encoder.ln_post");
    if (!w.ok())
        return makeError(ErrorCode::FileUnreadable, "cannot write the model file");
    return {};
}

engine::Result<void> writeModelFile(const ModelShape &shape, const std::filesystem::path &templateFile,
                                    const std::filesystem::path &output)
{
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out)
        return makeError(ErrorCode::FileUnreadable, "cannot create " + output.string());
    std::vector<char> buffer(std::size_t{1} << 22);
    out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const ByteSink sink = [&](const void *data, std::size_t size) {
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(out);
    };
    auto written = generateModel(shape, templateFile, sink);
    out.close();
    if (written && !out)
        return makeError(ErrorCode::FileUnreadable, "cannot write " + output.string());
    return written;
}

engine::Result<std::vector<std::byte>> buildModelBytes(const ModelShape &shape, const std::filesystem::path &templateFile)
{
    std::vector<std::byte> bytes;
    const ByteSink sink = [&](const void *data, std::size_t size) {
        const auto *p = static_cast<const std::byte *>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    };
    auto built = generateModel(shape, templateFile, sink);
    if (!built)
        return built.error();
    return bytes;
}

} // namespace quorvel::tools
