#!/usr/bin/python3
"""Independent float64 reference of Whisper inference for the engine's agreement test.

Written from the published model description (ggml file layout, log-mel front end, encoder, decoder,
timestamp rules), with numpy only. It shares no code with the engine.

usage: whisper_reference.py <model.bin> <audio.wav> <output folder> <greedy steps>
Writes mel.f64 (first window, [mels x 3000]), encoder.f64 ([ctx x width]), logits.f64 (rows of the
prompt), raw_greedy.txt (argmax tokens without rules) and rules_greedy.txt (greedy with timestamp rules), and
raw_margins.txt / rules_margins.txt: at each of those steps, the gap between the two best logits.
"""
import math
import struct
import sys
import wave

import numpy as np

erf = np.vectorize(math.erf)


def half_blocks_to_f32(raw, count):
    return np.frombuffer(raw, dtype="<f2", count=count).astype(np.float64)


def dequantize(ttype, raw, count):
    if ttype == 0:
        return np.frombuffer(raw, dtype="<f4", count=count).astype(np.float64)
    if ttype == 1:
        return half_blocks_to_f32(raw, count)
    blocks = count // 32
    if ttype == 8:  # q8_0: f16 scale, 32 signed bytes
        rec = np.frombuffer(raw, dtype=np.dtype([("d", "<f2"), ("q", "i1", 32)]), count=blocks)
        return (rec["q"].astype(np.float64) * rec["d"].astype(np.float64)[:, None]).reshape(-1)
    if ttype == 6:  # q5_0: f16 scale, 32 high bits, 16 bytes of nibbles
        rec = np.frombuffer(raw, dtype=np.dtype([("d", "<f2"), ("qh", "<u4"), ("qs", "u1", 16)]), count=blocks)
        low = np.concatenate([rec["qs"] & 0x0F, rec["qs"] >> 4], axis=1).astype(np.int64)
        bits = (rec["qh"][:, None].astype(np.int64) >> np.arange(32)[None, :]) & 1
        q = low | (bits << 4)
        return ((q - 16).astype(np.float64) * rec["d"].astype(np.float64)[:, None]).reshape(-1)
    raise ValueError("type %d not handled by the reference" % ttype)


def read_model(path):
    data = open(path, "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        chunk = data[pos:pos + n]
        if len(chunk) != n:
            raise ValueError("truncated")
        pos += n
        return chunk

    magic, = struct.unpack("<I", take(4))
    assert magic == 0x67676D6C
    names = ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
             "n_text_state", "n_text_head", "n_text_layer", "n_mels", "ftype"]
    hp = dict(zip(names, struct.unpack("<11i", take(44))))
    n_mel, n_fft = struct.unpack("<2i", take(8))
    filters = np.frombuffer(take(4 * n_mel * n_fft), dtype="<f4").astype(np.float64).reshape(n_mel, n_fft)
    count, = struct.unpack("<i", take(4))
    vocab = []
    for _ in range(count):
        length, = struct.unpack("<I", take(4))
        vocab.append(take(length))
    tensors = {}
    while pos < len(data):
        n_dims, name_len, ttype = struct.unpack("<3i", take(12))
        ne = struct.unpack("<%di" % n_dims, take(4 * n_dims))
        name = take(name_len).decode()
        count = int(np.prod(ne))
        sizes = {0: 4 * count, 1: 2 * count, 8: count // 32 * 34, 6: count // 32 * 22}
        values = dequantize(ttype, take(sizes[ttype]), count)
        tensors[name] = values.reshape(tuple(reversed(ne)))  # PyTorch order
    return hp, filters, vocab, tensors


def log_mel(samples, filters):
    n_fft, hop = 400, 160
    x = np.concatenate([samples, np.zeros(480000)])
    padded = np.pad(x, (n_fft // 2, n_fft // 2), mode="reflect")
    n_frames = len(x) // hop  # the last STFT frame is dropped
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n_fft) / n_fft)  # periodic Hann
    idx = np.arange(n_frames)[:, None] * hop + np.arange(n_fft)[None, :]
    spectrum = np.fft.rfft(padded[idx] * window, axis=1)
    power = np.abs(spectrum) ** 2
    mel = filters @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * w + b


def conv1d(x, w, b, stride):
    # x [channels, time], w [out, in, 3]; padding 1
    c_in, t = x.shape
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = (t + 2 - 3) // stride + 1
    out = np.zeros((w.shape[0], t_out))
    for j in range(3):
        taps = xp[:, j:j + stride * (t_out - 1) + 1:stride]
        out += w[:, :, j] @ taps
    return out + b.reshape(-1, 1)


def attention(q, k, v, heads, mask=None):
    d = q.shape[-1] // heads
    out = np.zeros_like(q)
    for h in range(heads):
        cols = slice(h * d, (h + 1) * d)
        scores = q[:, cols] @ k[:, cols].T / math.sqrt(d)
        if mask is not None:
            scores = scores + mask
        scores = scores - scores.max(axis=-1, keepdims=True)
        p = np.exp(scores)
        p /= p.sum(axis=-1, keepdims=True)
        out[:, cols] = p @ v[:, cols]
    return out


def lin(t, prefix, x, bias=True):
    y = x @ t[prefix + ".weight"].T
    return y + t[prefix + ".bias"] if bias else y


def encode(hp, t, mel):
    x = gelu(conv1d(mel, t["encoder.conv1.weight"], t["encoder.conv1.bias"], 1))
    x = gelu(conv1d(x, t["encoder.conv2.weight"], t["encoder.conv2.bias"], 2)).T
    x = x + t["encoder.positional_embedding"]
    for i in range(hp["n_audio_layer"]):
        p = "encoder.blocks.%d." % i
        a = layer_norm(x, t[p + "attn_ln.weight"], t[p + "attn_ln.bias"])
        o = attention(lin(t, p + "attn.query", a), lin(t, p + "attn.key", a, False), lin(t, p + "attn.value", a),
                      hp["n_audio_head"])
        x = x + lin(t, p + "attn.out", o)
        a = layer_norm(x, t[p + "mlp_ln.weight"], t[p + "mlp_ln.bias"])
        x = x + lin(t, p + "mlp.2", gelu(lin(t, p + "mlp.0", a)))
    return layer_norm(x, t["encoder.ln_post.weight"], t["encoder.ln_post.bias"])


def decode_logits(hp, t, audio, tokens):
    """Logits of every position of the whole token sequence (no cache: recomputed from scratch)."""
    n = len(tokens)
    x = t["decoder.token_embedding.weight"][tokens] + t["decoder.positional_embedding"][:n]
    mask = np.triu(np.full((n, n), -np.inf), 1)
    for i in range(hp["n_text_layer"]):
        p = "decoder.blocks.%d." % i
        a = layer_norm(x, t[p + "attn_ln.weight"], t[p + "attn_ln.bias"])
        o = attention(lin(t, p + "attn.query", a), lin(t, p + "attn.key", a, False), lin(t, p + "attn.value", a),
                      hp["n_text_head"], mask)
        x = x + lin(t, p + "attn.out", o)
        a = layer_norm(x, t[p + "cross_attn_ln.weight"], t[p + "cross_attn_ln.bias"])
        o = attention(lin(t, p + "cross_attn.query", a), lin(t, p + "cross_attn.key", audio, False),
                      lin(t, p + "cross_attn.value", audio), hp["n_text_head"])
        x = x + lin(t, p + "cross_attn.out", o)
        a = layer_norm(x, t[p + "mlp_ln.weight"], t[p + "mlp_ln.bias"])
        x = x + lin(t, p + "mlp.2", gelu(lin(t, p + "mlp.0", a)))
    x = layer_norm(x, t["decoder.ln.weight"], t["decoder.ln.bias"])
    return x @ t["decoder.token_embedding.weight"].T


def specials(n_vocab):
    multilingual = n_vocab >= 51865
    eot = 50257 if multilingual else 50256
    languages = n_vocab - 51765 - (1 if multilingual else 0)
    sot = eot + 1
    translate = sot + 1 + languages
    return dict(eot=eot, sot=sot, en=sot + 1, transcribe=translate + 1, no_timestamps=translate + 5,
                timestamp_begin=translate + 6, multilingual=multilingual)


def timestamp_rules(logits, sampled, sp):
    """Timestamp rules of the published decoder, without a limit on the first timestamp."""
    tb, eot = sp["timestamp_begin"], sp["eot"]
    logits = logits.copy()
    logits[sp["no_timestamps"]] = -np.inf
    last = len(sampled) >= 1 and sampled[-1] >= tb
    penultimate = len(sampled) < 2 or sampled[-2] >= tb
    if last:
        if penultimate:
            logits[tb:] = -np.inf
        else:
            logits[:eot] = -np.inf
    stamps = [s for s in sampled if s >= tb]
    if stamps:
        bound = stamps[-1] if (last and not penultimate) else stamps[-1] + 1
        logits[tb:bound] = -np.inf
    if not sampled:
        logits[:tb] = -np.inf
    finite = logits - np.logaddexp.reduce(logits)
    if np.logaddexp.reduce(finite[tb:]) > finite[:tb].max():
        logits[:tb] = -np.inf
    return logits


def main():
    model_path, wav_path, out_dir, steps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    hp, filters, vocab, t = read_model(model_path)
    with wave.open(wav_path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2 and w.getframerate() == 16000
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    mel = log_mel(samples, filters)
    frames = 2 * hp["n_audio_ctx"]
    content = len(samples) // 160
    window = np.zeros((mel.shape[0], frames))
    window[:, :min(frames, content)] = mel[:, :min(frames, content)]
    audio = encode(hp, t, window)

    sp = specials(hp["n_vocab"])
    prompt = [sp["sot"], sp["en"], sp["transcribe"]] if sp["multilingual"] else [sp["sot"]]
    logits = decode_logits(hp, t, audio, prompt)

    def margin(row):
        best = np.partition(row, -2)[-2:]
        return float(abs(best[1] - best[0]))

    raw, raw_margins = list(prompt), []
    for _ in range(steps):
        row = decode_logits(hp, t, audio, raw)[-1]
        raw.append(int(np.argmax(row)))
        raw_margins.append(margin(row))

    ruled, ruled_margins = list(prompt), []
    for _ in range(steps):
        row = timestamp_rules(decode_logits(hp, t, audio, ruled)[-1], ruled[len(prompt):], sp)
        token = int(np.argmax(row))
        ruled_margins.append(margin(row))
        if token == sp["eot"]:
            break
        ruled.append(token)

    window.astype("<f8").tofile(out_dir + "/mel.f64")
    audio.astype("<f8").tofile(out_dir + "/encoder.f64")
    logits.astype("<f8").tofile(out_dir + "/logits.f64")
    open(out_dir + "/raw_greedy.txt", "w").write(" ".join(map(str, raw[len(prompt):])))
    open(out_dir + "/rules_greedy.txt", "w").write(" ".join(map(str, ruled[len(prompt):])))
    open(out_dir + "/raw_margins.txt", "w").write(" ".join("%.6f" % m for m in raw_margins))
    open(out_dir + "/rules_margins.txt", "w").write(" ".join("%.6f" % m for m in ruled_margins))


if __name__ == "__main__":
    main()
