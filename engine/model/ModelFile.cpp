#include "engine/model/ModelFile.h"

#include "platform/FileDescriptor.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quorvel::engine {
namespace {

constexpr std::int32_t kMaxWidth = 8192;
constexpr std::int32_t kMaxLayers = 128;
constexpr std::int32_t kMaxAudioContext = 1500;
constexpr std::int32_t kMaxTextContext = 4096;
constexpr std::uint32_t kMaxTokenBytes = 1024;
constexpr std::int32_t kMaxNameBytes = 256;
constexpr int kMaxDims = 4;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    // Reads exactly `count` bytes at `offset`; the caller has checked the range.
    [[nodiscard]] virtual bool read(std::uint64_t offset, void *destination, std::size_t count) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::byte> bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    bool read(std::uint64_t offset, void *destination, std::size_t count) const override
    {
        if (count != 0)
            std::memcpy(destination, m_bytes.data() + offset, count);
        return true;
    }

private:
    std::span<const std::byte> m_bytes;
};

// pread rather than a mapping: every byte is converted once and the file is not needed afterwards, so
// a mapping would only add the file's pages to the resident set while loading.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void *destination, std::size_t count) const override
    {
        auto *out = static_cast<char *>(destination);
        while (count > 0) {
            const std::size_t chunk = std::min<std::size_t>(count, std::size_t{1} << 30);
            const ssize_t got = ::pread(m_fd, out, chunk, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

class Cursor {
public:
    explicit Cursor(const ByteSource &source) : m_source(source) {}

    [[nodiscard]] std::uint64_t offset() const { return m_offset; }
    [[nodiscard]] std::uint64_t remaining() const { return m_source.size() - m_offset; }
    [[nodiscard]] bool atEnd() const { return m_offset == m_source.size(); }

    [[nodiscard]] bool read(void *destination, std::uint64_t count)
    {
        if (count > remaining() || !m_source.read(m_offset, destination, static_cast<std::size_t>(count)))
            return false;
        m_offset += count;
        return true;
    }

    [[nodiscard]] bool readInt(std::int32_t &value) { return read(&value, 4); }
    [[nodiscard]] bool readUnsigned(std::uint32_t &value) { return read(&value, 4); }

private:
    const ByteSource &m_source;
    std::uint64_t m_offset = 0;
};

enum class Role { Plain, Conv, Matrix };

struct ExpectedTensor {
    std::array<std::int64_t, kMaxDims> shape{1, 1, 1, 1};   // ne order: shape[0] varies fastest
    Role role = Role::Plain;
    std::vector<float> *values = nullptr;   // Plain
    Linear *matrix = nullptr;               // Conv, Matrix: one row per output
    bool seen = false;
};

std::string shapeText(const std::array<std::int64_t, kMaxDims> &shape)
{
    int dims = kMaxDims;
    while (dims > 1 && shape[static_cast<std::size_t>(dims - 1)] == 1)
        --dims;
    std::string text = "[";
    for (int i = 0; i < dims; ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(shape[static_cast<std::size_t>(i)]);
    }
    return text + "]";
}

class TensorTable {
public:
    void add(std::string name, std::initializer_list<std::int64_t> shape, std::vector<float> &values)
    {
        ExpectedTensor tensor;
        std::copy(shape.begin(), shape.end(), tensor.shape.begin());
        tensor.values = &values;
        m_tensors.emplace(std::move(name), tensor);
    }
    void addMatrix(std::string name, std::initializer_list<std::int64_t> shape, Role role, Linear &matrix)
    {
        ExpectedTensor tensor;
        std::copy(shape.begin(), shape.end(), tensor.shape.begin());
        tensor.role = role;
        tensor.matrix = &matrix;
        m_tensors.emplace(std::move(name), tensor);
    }
    void addLinear(const std::string &prefix, Linear &linear, int inputs, int outputs, bool bias)
    {
        linear.inputs = inputs;
        linear.outputs = outputs;
        addMatrix(prefix + ".weight", {inputs, outputs}, Role::Matrix, linear);
        if (bias)
            add(prefix + ".bias", {outputs}, linear.bias);
    }
    void addNorm(const std::string &prefix, LayerNormWeights &norm, int width)
    {
        add(prefix + ".weight", {width}, norm.weight);
        add(prefix + ".bias", {width}, norm.bias);
    }

    [[nodiscard]] ExpectedTensor *find(const std::string &name)
    {
        const auto it = m_tensors.find(name);
        return it == m_tensors.end() ? nullptr : &it->second;
    }
    [[nodiscard]] const std::unordered_map<std::string, ExpectedTensor> &all() const { return m_tensors; }

private:
    std::unordered_map<std::string, ExpectedTensor> m_tensors;
};

void describeTensors(const Hyperparameters &h, ModelWeights &w, TensorTable &table)
{
    const int s = h.audioWidth;
    const int mlp = 4 * s;
    table.add("encoder.positional_embedding", {s, h.audioContext}, w.encoderPositions);
    table.addMatrix("encoder.conv1.weight", {3, h.melBins, s}, Role::Conv, w.conv1);
    table.add("encoder.conv1.bias", {1, s}, w.conv1.bias);
    table.addMatrix("encoder.conv2.weight", {3, s, s}, Role::Conv, w.conv2);
    table.add("encoder.conv2.bias", {1, s}, w.conv2.bias);
    w.conv1.inputs = 3 * h.melBins;
    w.conv1.outputs = s;
    w.conv2.inputs = 3 * s;
    w.conv2.outputs = s;
    w.encoderBlocks.resize(static_cast<std::size_t>(h.audioLayers));
    for (int i = 0; i < h.audioLayers; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        auto &b = w.encoderBlocks[static_cast<std::size_t>(i)];
        table.addLinear(p + ".attn.query", b.query, s, s, true);
        table.addLinear(p + ".attn.key", b.key, s, s, false);
        table.addLinear(p + ".attn.value", b.value, s, s, true);
        table.addLinear(p + ".attn.out", b.out, s, s, true);
        table.addNorm(p + ".attn_ln", b.attentionNorm, s);
        table.addLinear(p + ".mlp.0", b.mlpUp, s, mlp, true);
        table.addLinear(p + ".mlp.2", b.mlpDown, mlp, s, true);
        table.addNorm(p + ".mlp_ln", b.mlpNorm, s);
    }
    table.addNorm("encoder.ln_post", w.encoderNorm, s);

    table.add("decoder.positional_embedding", {s, h.textContext}, w.decoderPositions);
    w.tokenEmbedding.inputs = s;
    w.tokenEmbedding.outputs = h.vocabSize;
    table.addMatrix("decoder.token_embedding.weight", {s, h.vocabSize}, Role::Matrix, w.tokenEmbedding);
    w.decoderBlocks.resize(static_cast<std::size_t>(h.textLayers));
    for (int i = 0; i < h.textLayers; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        auto &b = w.decoderBlocks[static_cast<std::size_t>(i)];
        table.addLinear(p + ".attn.query", b.query, s, s, true);
        table.addLinear(p + ".attn.key", b.key, s, s, false);
        table.addLinear(p + ".attn.value", b.value, s, s, true);
        table.addLinear(p + ".attn.out", b.out, s, s, true);
        table.addNorm(p + ".attn_ln", b.attentionNorm, s);
        table.addLinear(p + ".cross_attn.query", b.crossQuery, s, s, true);
        table.addLinear(p + ".cross_attn.key", b.crossKey, s, s, false);
        table.addLinear(p + ".cross_attn.value", b.crossValue, s, s, true);
        table.addLinear(p + ".cross_attn.out", b.crossOut, s, s, true);
        table.addNorm(p + ".cross_attn_ln", b.crossNorm, s);
        table.addLinear(p + ".mlp.0", b.mlpUp, s, mlp, true);
        table.addLinear(p + ".mlp.2", b.mlpDown, mlp, s, true);
        table.addNorm(p + ".mlp_ln", b.mlpNorm, s);
    }
    table.addNorm("decoder.ln", w.decoderNorm, s);
}

WeightType typeForRole(Role role, int fileTypeCode, WeightType matrixType)
{
    switch (role) {
    case Role::Plain: return WeightType::F32;
    case Role::Conv: return fileTypeCode == 0 ? WeightType::F32 : WeightType::F16;
    case Role::Matrix: return matrixType;
    }
    return WeightType::F32;
}

std::int64_t elementCount(const std::array<std::int64_t, kMaxDims> &shape)
{
    std::int64_t count = 1;
    for (const auto n : shape)
        count *= n;   // each dim is ≤ INT32_MAX and checked against the expected (small) shape first
    return count;
}

Error truncated(const Cursor &cursor, const std::string &what)
{
    return makeError(ErrorCode::Truncated,
                     "model file truncated: " + what + " runs past the end of the file at byte " + std::to_string(cursor.offset()));
}

Result<void> checkHyperparameters(const Hyperparameters &h)
{
    auto bad = [](const std::string &text) { return makeError(ErrorCode::BadHyperparameters, "bad hyperparameters: " + text); };
    if (h.vocabSize < 51864 || h.vocabSize > 51866)
        return bad("n_vocab " + std::to_string(h.vocabSize) + " is not 51864, 51865 or 51866");
    if (h.melBins != 80 && h.melBins != 128)
        return bad("n_mels " + std::to_string(h.melBins) + " is not 80 or 128");
    if (h.audioContext < 1 || h.audioContext > kMaxAudioContext)
        return bad("n_audio_ctx " + std::to_string(h.audioContext) + " is outside 1…1500");
    if (h.textContext < 8 || h.textContext > kMaxTextContext)
        return bad("n_text_ctx " + std::to_string(h.textContext) + " is outside 8…4096");
    if (h.audioWidth < 2 || h.audioWidth > kMaxWidth || h.audioWidth % 2 != 0)
        return bad("n_audio_state " + std::to_string(h.audioWidth) + " is not an even number in 2…8192");
    if (h.textWidth != h.audioWidth)
        return bad("n_text_state " + std::to_string(h.textWidth) + " differs from n_audio_state " + std::to_string(h.audioWidth));
    if (h.audioHeads < 1 || h.audioHeads > h.audioWidth || h.audioWidth % h.audioHeads != 0)
        return bad("n_audio_head " + std::to_string(h.audioHeads) + " does not divide the width");
    if (h.textHeads < 1 || h.textHeads > h.textWidth || h.textWidth % h.textHeads != 0)
        return bad("n_text_head " + std::to_string(h.textHeads) + " does not divide the width");
    if (h.audioLayers < 1 || h.audioLayers > kMaxLayers)
        return bad("n_audio_layer " + std::to_string(h.audioLayers) + " is outside 1…128");
    if (h.textLayers < 1 || h.textLayers > kMaxLayers)
        return bad("n_text_layer " + std::to_string(h.textLayers) + " is outside 1…128");
    return {};
}

bool allFinite(const float *values, std::size_t count)
{
    std::uint32_t special = 0;   // becomes nonzero at an exponent of all ones: infinity or NaN
    for (std::size_t i = 0; i < count; ++i)
        special |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(values[i]) & 0x7f800000u) == 0x7f800000u);
    return special == 0;
}

bool halvesFinite(const std::byte *values, std::size_t count)
{
    std::uint32_t special = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t half;
        std::memcpy(&half, values + 2 * i, 2);
        special |= static_cast<std::uint32_t>((half & 0x7c00u) == 0x7c00u);
    }
    return special == 0;
}

// Reads a matrix into storage of its own, in the file's type, and checks every value on the pool's threads (a
// quantized block is checked through its dequantized values, which covers its scales). Returns false if any
// value is not finite.
class MatrixReader {
public:
    explicit MatrixReader(ThreadPool *pool) : m_pool(pool) {}

    [[nodiscard]] bool read(Cursor &cursor, WeightType type, std::uint64_t bytes, Linear &matrix, bool &finite)
    {
        const int rows = matrix.outputs;
        const int inputs = matrix.inputs;
        StoredMatrix &stored = matrix.weight;
        stored.type = type;
        stored.rowBytes = static_cast<std::size_t>(*storageBytes(type, static_cast<std::uint64_t>(inputs)));
        const std::size_t allocated = (static_cast<std::size_t>(bytes) + 63) / 64 * 64;
        stored.bytes.reset(static_cast<std::byte *>(std::aligned_alloc(64, std::max<std::size_t>(allocated, 64))));
        if (!stored.bytes)
            throw std::bad_alloc();
        if (!cursor.read(stored.bytes.get(), bytes))
            return false;
        std::atomic<bool> allGood = true;
        run(rows, [&](std::int64_t begin, std::int64_t end) {
            const auto values = static_cast<std::size_t>(end - begin) * inputs;
            const std::byte *first = stored.row(static_cast<int>(begin));
            bool good;
            if (type == WeightType::F32) {
                good = allFinite(reinterpret_cast<const float *>(first), values);
            } else if (type == WeightType::F16) {
                good = halvesFinite(first, values);
            } else {
                thread_local std::vector<float> converted;
                converted.resize(values);
                dequantize(type, first, converted.data(), values);
                good = allFinite(converted.data(), values);
            }
            if (!good)
                allGood = false;
        }, 64);
        finite = allGood;
        return true;
    }

private:
    void run(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)> &body, std::int64_t grain = 1)
    {
        if (m_pool)
            m_pool->parallelFor(count, body, grain);
        else
            body(0, count);
    }

    ThreadPool *m_pool;
};

Result<std::shared_ptr<const Model>> readModel(const ByteSource &source, EngineChoice choice, ThreadPool *pool)
{
    Cursor cursor(source);
    std::uint32_t magic = 0;
    if (!cursor.readUnsigned(magic))
        return truncated(cursor, "the magic number");
    if (magic != kModelMagic)
        return makeError(ErrorCode::BadMagic, "not a ggml Whisper model file (wrong magic number)");

    Hyperparameters h;
    std::array<std::int32_t, 11> fields{};
    if (!cursor.read(fields.data(), sizeof fields))
        return truncated(cursor, "the hyperparameters");
    h = Hyperparameters{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                        fields[6], fields[7], fields[8], fields[9], fields[10]};

    if (h.fileType < 0)
        return makeError(ErrorCode::UnsupportedType, "unsupported weight type " + std::to_string(h.fileType));
    const int quantizationVersion = h.fileType / 1000;
    const int fileTypeCode = h.fileType % 1000;
    const auto matrixType = matrixTypeForFileType(fileTypeCode);
    if (!matrixType || (quantizationVersion != 0 && quantizationVersion != 2))
        return makeError(ErrorCode::UnsupportedType, "unsupported weight type " + std::to_string(h.fileType));
    const bool quantized = *matrixType != WeightType::F32 && *matrixType != WeightType::F16;
    if (quantized && quantizationVersion != 2)
        return makeError(ErrorCode::UnsupportedType, "quantized weights of an old, incompatible layout (version "
                                                         + std::to_string(quantizationVersion) + ")");
    if (auto checked = checkHyperparameters(h); !checked)
        return checked.error();

    std::int32_t filterBins = 0;
    std::int32_t filterFrequencies = 0;
    if (!cursor.readInt(filterBins) || !cursor.readInt(filterFrequencies))
        return truncated(cursor, "the mel filter header");
    if (filterBins != h.melBins || filterFrequencies != kFrequencyBins)
        return makeError(ErrorCode::BadMelFilters, "mel filters of " + std::to_string(filterBins) + " × "
                                                       + std::to_string(filterFrequencies) + " do not match "
                                                       + std::to_string(h.melBins) + " × 201");
    std::vector<float> filters(static_cast<std::size_t>(filterBins) * kFrequencyBins);
    if (!cursor.read(filters.data(), filters.size() * 4))
        return truncated(cursor, "the mel filters");

    std::int32_t storedTokens = 0;
    if (!cursor.readInt(storedTokens))
        return truncated(cursor, "the vocabulary size");
    if (storedTokens < 0 || storedTokens > h.vocabSize)
        return makeError(ErrorCode::BadVocabulary, "vocabulary of " + std::to_string(storedTokens) + " tokens for n_vocab "
                                                       + std::to_string(h.vocabSize));
    // Each record needs at least its 4-byte length: a count the file cannot hold fails before any allocation.
    if (static_cast<std::uint64_t>(storedTokens) * 4 > cursor.remaining())
        return truncated(cursor, "the vocabulary");
    std::vector<std::string> tokens(static_cast<std::size_t>(storedTokens));
    for (auto &token : tokens) {
        std::uint32_t length = 0;
        if (!cursor.readUnsigned(length))
            return truncated(cursor, "the vocabulary");
        if (length > kMaxTokenBytes)
            return makeError(ErrorCode::BadVocabulary, "token of " + std::to_string(length) + " bytes at byte "
                                                           + std::to_string(cursor.offset() - 4));
        token.resize(length);
        if (!cursor.read(token.data(), length))
            return truncated(cursor, "the vocabulary");
    }

    ModelWeights weights;
    TensorTable table;
    describeTensors(h, weights, table);

    // The whole tensor data the header implies must fit before anything big is allocated.
    std::uint64_t required = 0;
    for (const auto &[name, tensor] : table.all()) {
        const auto bytes = storageBytes(typeForRole(tensor.role, fileTypeCode, *matrixType),
                                        static_cast<std::uint64_t>(elementCount(tensor.shape)));
        required += bytes.value_or(std::numeric_limits<std::uint32_t>::max());
    }
    if (required > cursor.remaining())
        return makeError(ErrorCode::Truncated, "model file truncated: the tensors need " + std::to_string(required)
                                                   + " bytes but only " + std::to_string(cursor.remaining()) + " follow the vocabulary");

    MatrixReader matrices(pool);
    while (!cursor.atEnd()) {
        const std::uint64_t recordStart = cursor.offset();
        std::array<std::int32_t, 3> head{};
        if (!cursor.read(head.data(), sizeof head))
            return truncated(cursor, "a tensor record header");
        const auto [dims, nameBytes, typeCode] = head;
        const std::string where = " at byte " + std::to_string(recordStart);
        if (dims < 1 || dims > kMaxDims)
            return makeError(ErrorCode::BadTensorRecord, "tensor record with " + std::to_string(dims) + " dimensions" + where);
        if (nameBytes < 1 || nameBytes > kMaxNameBytes)
            return makeError(ErrorCode::BadTensorRecord, "tensor name of " + std::to_string(nameBytes) + " bytes" + where);
        std::array<std::int64_t, kMaxDims> shape{1, 1, 1, 1};
        for (int i = 0; i < dims; ++i) {
            std::int32_t n = 0;
            if (!cursor.readInt(n))
                return truncated(cursor, "a tensor record header");
            if (n < 1)
                return makeError(ErrorCode::BadTensorRecord, "tensor dimension " + std::to_string(n) + where);
            shape[static_cast<std::size_t>(i)] = n;
        }
        std::string name(static_cast<std::size_t>(nameBytes), '\0');
        if (!cursor.read(name.data(), name.size()))
            return truncated(cursor, "a tensor name");
        const std::string quoted = "tensor '" + sanitizeUtf8(name) + "'";

        ExpectedTensor *want = table.find(name);
        if (!want)
            return makeError(ErrorCode::UnknownTensor, "unknown " + quoted + where);
        if (want->seen)
            return makeError(ErrorCode::DuplicateTensor, "duplicate " + quoted + where);
        if (shape != want->shape)
            return makeError(ErrorCode::WrongShape, quoted + " has shape " + shapeText(shape) + " but the header implies "
                                                        + shapeText(want->shape));
        const WeightTypeInfo *info = weightTypeInfo(static_cast<std::uint32_t>(typeCode));
        if (!info)
            return makeError(ErrorCode::UnsupportedType, quoted + " has unknown data type " + std::to_string(typeCode));
        const WeightType expectedType = typeForRole(want->role, fileTypeCode, *matrixType);
        if (info->type != expectedType)
            return makeError(ErrorCode::WrongType, quoted + " is " + std::string(info->name) + " but this file's tensors of its kind are "
                                                       + std::string(weightTypeInfo(expectedType).name));
        if (shape[0] % info->blockElements != 0)
            return makeError(ErrorCode::WrongShape, quoted + " rows are not whole " + std::string(info->name) + " blocks");

        const auto count = static_cast<std::uint64_t>(elementCount(shape));
        const std::uint64_t bytes = *storageBytes(info->type, count);
        if (bytes > cursor.remaining())
            return truncated(cursor, "the data of " + quoted);
        bool finite;
        if (want->values) {
            auto &destination = *want->values;
            destination.resize(static_cast<std::size_t>(count));
            if (!cursor.read(destination.data(), bytes))
                return makeError(ErrorCode::FileUnreadable, "cannot read the data of " + quoted);
            finite = allFinite(destination.data(), destination.size());
        } else {
            if (!matrices.read(cursor, info->type, bytes, *want->matrix, finite))
                return makeError(ErrorCode::FileUnreadable, "cannot read the data of " + quoted);
        }
        if (!finite)
            return makeError(ErrorCode::BadWeights, quoted + " holds values that are not finite numbers (NaN or infinity)" + where);
        want->seen = true;
    }

    for (const auto &[name, tensor] : table.all()) {
        if (!tensor.seen)
            return makeError(ErrorCode::MissingTensor, "tensor '" + name + "' is missing from the model file");
    }
    return std::make_shared<const Model>(h, std::move(filters), Vocabulary(std::move(tokens), h.vocabSize),
                                         std::move(weights), *matrixType, source.size(), choice);
}

Result<std::shared_ptr<const Model>> readGuarded(const ByteSource &source, ComputePath path, ThreadPool *pool,
                                                 std::optional<InstructionSet> level)
{
    EngineChoice choice;
    choice.path = path;
    choice.instructionSet = level.value_or(path == ComputePath::Bf16 ? InstructionSet::Amx : widestVectorInstructions());
    try {
        return readModel(source, choice, pool);
    } catch (const std::bad_alloc &) {
        return makeError(ErrorCode::OutOfMemory, "not enough memory to load the model");
    } catch (const std::length_error &) {
        return makeError(ErrorCode::OutOfMemory, "not enough memory to load the model");
    }
}

} // namespace

Result<std::shared_ptr<const Model>> readModelFile(const std::filesystem::path &file, ComputePath path, ThreadPool *pool,
                                                   std::optional<InstructionSet> level)
{
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return makeError(ErrorCode::FileUnreadable, "cannot open model file " + file.string() + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return makeError(ErrorCode::FileUnreadable, "model file " + file.string() + " is not a regular file");
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const FileSource source(fd.get(), static_cast<std::uint64_t>(info.st_size));
    return readGuarded(source, path, pool, level);
}

Result<std::shared_ptr<const Model>> readModelBytes(std::span<const std::byte> bytes, ComputePath path, ThreadPool *pool,
                                                    std::optional<InstructionSet> level)
{
    const MemorySource source(bytes);
    return readGuarded(source, path, pool, level);
}

} // namespace quorvel::engine
