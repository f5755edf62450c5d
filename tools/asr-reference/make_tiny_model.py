#!/usr/bin/python3
"""Builds the tiny random-weight Whisper model our engine is tested against, and its goldens.

Written from the published Whisper architecture (the paper and its model card), independently
of the C++ engine: log-mel front end, convolution stem, sinusoidal positions, pre-LN
transformer encoder, decoder with causal self-attention and cross-attention, logits through
the token embedding. The decoder is run without any cache (the whole sequence every step), so
the engine's key/value caches are checked against plain recomputation.

Run with Debian's python3-torch and python3-numpy:
    /usr/bin/python3 tools/asr-reference/make_tiny_model.py tests/asr/fixtures/tiny-model
Writes config.json, generation_config.json, tokenizer.json, model.safetensors, audio.wav and
goldens.safetensors into the output folder.
"""

import json
import math
import os
import struct
import sys
import wave

import numpy as np
import torch
import torch.nn.functional as F

D_MODEL = 64
HEADS = 4
FFN = 256
ENCODER_LAYERS = 2
DECODER_LAYERS = 2
N_MELS = 80
AUDIO_POSITIONS = 1500
TEXT_POSITIONS = 448
SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
WINDOW_SAMPLES = 30 * SAMPLE_RATE
LOGIT_STEPS = 6  # decoder steps whose full logits are stored
MAX_NEW_TOKENS = 224


# ---------------------------------------------------------------- tokenizer

def bytes_to_unicode():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    mapping, extra = {}, 0
    for b in range(256):
        if b in printable:
            mapping[b] = chr(b)
        else:
            mapping[b] = chr(256 + extra)
            extra += 1
    return mapping


def tiny_tokenizer():
    """Bytes, a handful of merges, and the special tokens the decoding loop looks up."""
    table = bytes_to_unicode()
    vocab = {table[b]: b for b in range(256)}
    merges = []
    for left, right in [(" ", "d"), ("e", "n"), (" d", "e"), ("i", "j"), (" ", "h"), ("e", "t"), (" h", "et"),
                        ("a", "a"), (" ", "w"), ("o", "o"), ("e", "r"), (" ", "v")]:
        lm = "".join(table[c] for c in left.encode())
        rm = "".join(table[c] for c in right.encode())
        merges.append(f"{lm} {rm}")
        vocab[lm + rm] = len(vocab)
    specials = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|nl|>", "<|translate|>",
                "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>", "<|notimestamps|>"]
    timestamps = ["<|%d.%02d|>" % (i // 50, (i % 50) * 2) for i in range(8)]
    added = []
    for content in specials + timestamps:
        # As in the published tokenizer.json, timestamps are added tokens not marked special.
        added.append({"id": len(vocab) + len(added), "content": content, "special": content not in timestamps})
    doc = {"added_tokens": added, "model": {"type": "BPE", "vocab": vocab, "merges": merges}}
    ids = {a["content"]: a["id"] for a in added}
    return doc, ids, len(vocab) + len(added)


# ---------------------------------------------------------------- front end

def hz_to_mel(f):
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / (math.log(6.4) / 27.0), 3.0 * f / 200.0)


def mel_to_hz(m):
    return np.where(m >= 15.0, 1000.0 * np.exp((math.log(6.4) / 27.0) * (m - 15.0)), 200.0 * m / 3.0)


def mel_filters(n_mels):
    freqs = np.linspace(0, SAMPLE_RATE / 2, N_FFT // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(np.array(0.0)), hz_to_mel(np.array(SAMPLE_RATE / 2)), n_mels + 2))
    bank = np.zeros((n_mels, len(freqs)))
    for i in range(n_mels):
        rising = (freqs - edges[i]) / (edges[i + 1] - edges[i])
        falling = (edges[i + 2] - freqs) / (edges[i + 2] - edges[i + 1])
        bank[i] = np.maximum(0, np.minimum(rising, falling)) * 2.0 / (edges[i + 2] - edges[i])
    return torch.tensor(bank, dtype=torch.float32)


def log_mel(audio, n_mels):
    padded = torch.cat([audio, torch.zeros(WINDOW_SAMPLES)])
    spec = torch.stft(padded, N_FFT, HOP, window=torch.hann_window(N_FFT), center=True, pad_mode="reflect",
                      return_complex=True)
    power = spec[..., :-1].abs() ** 2
    mel = mel_filters(n_mels) @ power
    logs = torch.clamp(mel, min=1e-10).log10()
    logs = torch.maximum(logs, logs.max() - 8.0)
    return (logs + 4.0) / 4.0


# ---------------------------------------------------------------- network

def sinusoids(length, channels):
    increment = math.log(10000) / (channels // 2 - 1)
    inv = torch.exp(-increment * torch.arange(channels // 2, dtype=torch.float32))
    t = torch.arange(length, dtype=torch.float32)[:, None] * inv[None, :]
    return torch.cat([torch.sin(t), torch.cos(t)], dim=1)


def layer_norm(x, w, prefix):
    return F.layer_norm(x, (x.shape[-1],), w[prefix + ".weight"], w[prefix + ".bias"], 1e-5)


def attention(x, source, w, prefix, causal):
    q = x @ w[prefix + ".q_proj.weight"].T + w[prefix + ".q_proj.bias"]
    k = source @ w[prefix + ".k_proj.weight"].T
    v = source @ w[prefix + ".v_proj.weight"].T + w[prefix + ".v_proj.bias"]
    head = D_MODEL // HEADS
    q = q.view(-1, HEADS, head).transpose(0, 1)
    k = k.view(-1, HEADS, head).transpose(0, 1)
    v = v.view(-1, HEADS, head).transpose(0, 1)
    scores = (q @ k.transpose(1, 2)) / math.sqrt(head)
    if causal:
        n = scores.shape[-1]
        scores = scores + torch.triu(torch.full((n, n), float("-inf")), diagonal=1)
    out = (torch.softmax(scores, dim=-1) @ v).transpose(0, 1).reshape(-1, D_MODEL)
    return out @ w[prefix + ".out_proj.weight"].T + w[prefix + ".out_proj.bias"]


def mlp(x, w, prefix):
    h = F.gelu(x @ w[prefix + ".fc1.weight"].T + w[prefix + ".fc1.bias"])
    return h @ w[prefix + ".fc2.weight"].T + w[prefix + ".fc2.bias"]


def encode(mel, w):
    x = F.gelu(F.conv1d(mel[None], w["model.encoder.conv1.weight"], w["model.encoder.conv1.bias"], padding=1))
    x = F.gelu(F.conv1d(x, w["model.encoder.conv2.weight"], w["model.encoder.conv2.bias"], stride=2, padding=1))
    x = x[0].T + w["model.encoder.embed_positions.weight"]
    for i in range(ENCODER_LAYERS):
        p = f"model.encoder.layers.{i}"
        h = layer_norm(x, w, p + ".self_attn_layer_norm")
        x = x + attention(h, h, w, p + ".self_attn", False)
        x = x + mlp(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    return layer_norm(x, w, "model.encoder.layer_norm")


def decode(tokens, audio, w):
    x = w["model.decoder.embed_tokens.weight"][tokens] + w["model.decoder.embed_positions.weight"][: len(tokens)]
    for i in range(DECODER_LAYERS):
        p = f"model.decoder.layers.{i}"
        h = layer_norm(x, w, p + ".self_attn_layer_norm")
        x = x + attention(h, h, w, p + ".self_attn", True)
        x = x + attention(layer_norm(x, w, p + ".encoder_attn_layer_norm"), audio, w, p + ".encoder_attn", False)
        x = x + mlp(layer_norm(x, w, p + ".final_layer_norm"), w, p)
    x = layer_norm(x, w, "model.decoder.layer_norm")
    return x @ w["model.decoder.embed_tokens.weight"].T


# ---------------------------------------------------------------- weights and files

def random_weights(vocab):
    g = torch.Generator().manual_seed(20261214)

    def normal(*shape, std):
        return torch.randn(*shape, generator=g) * std

    w = {}

    def linear(prefix, n_out, n_in, bias=True):
        w[prefix + ".weight"] = normal(n_out, n_in, std=1.0 / math.sqrt(n_in))
        if bias:
            w[prefix + ".bias"] = normal(n_out, std=0.02)

    def norm(prefix):
        w[prefix + ".weight"] = 1.0 + normal(D_MODEL, std=0.1)
        w[prefix + ".bias"] = normal(D_MODEL, std=0.05)

    def attn(prefix):
        linear(prefix + ".q_proj", D_MODEL, D_MODEL)
        linear(prefix + ".k_proj", D_MODEL, D_MODEL, bias=False)
        linear(prefix + ".v_proj", D_MODEL, D_MODEL)
        linear(prefix + ".out_proj", D_MODEL, D_MODEL)

    w["model.encoder.conv1.weight"] = normal(D_MODEL, N_MELS, 3, std=1.0 / math.sqrt(N_MELS * 3))
    w["model.encoder.conv1.bias"] = normal(D_MODEL, std=0.02)
    w["model.encoder.conv2.weight"] = normal(D_MODEL, D_MODEL, 3, std=1.0 / math.sqrt(D_MODEL * 3))
    w["model.encoder.conv2.bias"] = normal(D_MODEL, std=0.02)
    w["model.encoder.embed_positions.weight"] = sinusoids(AUDIO_POSITIONS, D_MODEL)
    for i in range(ENCODER_LAYERS):
        p = f"model.encoder.layers.{i}"
        attn(p + ".self_attn")
        norm(p + ".self_attn_layer_norm")
        linear(p + ".fc1", FFN, D_MODEL)
        linear(p + ".fc2", D_MODEL, FFN)
        norm(p + ".final_layer_norm")
    norm("model.encoder.layer_norm")
    # A large embedding scale makes the logits peaked, so greedy decoding is far from ties.
    w["model.decoder.embed_tokens.weight"] = normal(vocab, D_MODEL, std=0.5)
    w["model.decoder.embed_positions.weight"] = normal(TEXT_POSITIONS, D_MODEL, std=1.0)
    for i in range(DECODER_LAYERS):
        p = f"model.decoder.layers.{i}"
        attn(p + ".self_attn")
        norm(p + ".self_attn_layer_norm")
        attn(p + ".encoder_attn")
        norm(p + ".encoder_attn_layer_norm")
        linear(p + ".fc1", FFN, D_MODEL)
        linear(p + ".fc2", D_MODEL, FFN)
        w[p + ".fc2.weight"] *= 4.0  # lets the layers outweigh the token's own embedding
        norm(p + ".final_layer_norm")
    norm("model.decoder.layer_norm")
    # The stored model is half precision, like the published one; compute with exactly those values.
    return {k: v.to(torch.float16).to(torch.float32) for k, v in w.items()}


def write_safetensors(path, tensors):
    header, blobs, offset = {}, [], 0
    for name, (dtype, array) in tensors.items():
        data = np.ascontiguousarray(array).tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - (8 + len(text)) % 8) % 8)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)))
        out.write(text)
        for blob in blobs:
            out.write(blob)


def test_audio():
    """2.5 s of gliding tones under a syllable-like envelope with a little noise, as 16-bit PCM."""
    rng = np.random.default_rng(7)
    t = np.arange(int(2.5 * SAMPLE_RATE)) / SAMPLE_RATE
    envelope = 0.5 + 0.5 * np.sin(2 * np.pi * 3.0 * t)
    signal = 0.3 * envelope * (np.sin(2 * np.pi * (220 + 80 * t) * t) + 0.5 * np.sin(2 * np.pi * 1250 * t))
    signal += 0.01 * rng.standard_normal(len(t))
    return np.clip(np.round(signal * 32767), -32768, 32767).astype(np.int16)


def main():
    torch.set_num_threads(1)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    tokenizer, ids, vocab = tiny_tokenizer()
    with open(os.path.join(out_dir, "tokenizer.json"), "w") as f:
        json.dump(tokenizer, f, ensure_ascii=False, separators=(",", ":"))
    config = {"model_type": "whisper", "d_model": D_MODEL, "encoder_layers": ENCODER_LAYERS,
              "encoder_attention_heads": HEADS, "encoder_ffn_dim": FFN, "decoder_layers": DECODER_LAYERS,
              "decoder_attention_heads": HEADS, "decoder_ffn_dim": FFN, "num_mel_bins": N_MELS,
              "max_source_positions": AUDIO_POSITIONS, "max_target_positions": TEXT_POSITIONS,
              "vocab_size": vocab, "activation_function": "gelu", "scale_embedding": False,
              "decoder_start_token_id": ids["<|startoftranscript|>"], "eos_token_id": ids["<|endoftext|>"]}
    with open(os.path.join(out_dir, "config.json"), "w") as f:
        json.dump(config, f, indent=2)
    with open(os.path.join(out_dir, "generation_config.json"), "w") as f:
        json.dump({"no_timestamps_token_id": ids["<|notimestamps|>"]}, f, indent=2)

    w = random_weights(vocab)
    write_safetensors(os.path.join(out_dir, "model.safetensors"),
                      {k: ("F16", v.to(torch.float16).numpy()) for k, v in sorted(w.items())})

    pcm = test_audio()
    with wave.open(os.path.join(out_dir, "audio.wav"), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(SAMPLE_RATE)
        f.writeframes(pcm.tobytes())
    audio = torch.tensor(pcm.astype(np.float32) / 32768.0)

    with torch.no_grad():
        mel = log_mel(audio, N_MELS)[:, :3000]
        audio_features = encode(mel, w)
        prompt = [ids["<|startoftranscript|>"], ids["<|nl|>"], ids["<|transcribe|>"], ids["<|notimestamps|>"]]
        # Without timestamps, every special token but end-of-text is suppressed from the output.
        suppressed = torch.zeros(vocab, dtype=torch.bool)
        suppressed[ids["<|endoftext|>"] + 1:] = True
        tokens = list(prompt)
        step_logits = []
        first = decode(torch.tensor(tokens), audio_features, w)
        no_speech = torch.softmax(first[0], dim=-1)[ids["<|nospeech|>"]]
        logits = first[-1]
        while True:
            if len(step_logits) < LOGIT_STEPS:
                step_logits.append(logits.clone())
            masked = logits.masked_fill(suppressed, float("-inf"))
            token = int(masked.argmax())
            tokens.append(token)
            if token == ids["<|endoftext|>"] or len(tokens) - len(prompt) >= MAX_NEW_TOKENS:
                break
            logits = decode(torch.tensor(tokens), audio_features, w)[-1]
        generated = tokens[len(prompt):]

    write_safetensors(os.path.join(out_dir, "goldens.safetensors"), {
        "mel": ("F32", mel.numpy().astype(np.float32)),
        "encoder_output": ("F32", audio_features.numpy().astype(np.float32)),
        "prompt": ("I32", np.array(prompt, dtype=np.int32)),
        "step_logits": ("F32", torch.stack(step_logits).numpy().astype(np.float32)),
        "greedy_tokens": ("I32", np.array(generated, dtype=np.int32)),
        "no_speech_probability": ("F32", np.array([float(no_speech)], dtype=np.float32)),
    })
    # The line klarinto-asr --tokens prints for this recording (end-of-text is not a text token).
    with open(os.path.join(out_dir, "expected_tokens.txt"), "w") as f:
        f.write("tokens: " + " ".join(str(t) for t in generated if t != ids["<|endoftext|>"]) + "\n")
    print(f"{len(generated)} tokens: {generated[:20]}{' …' if len(generated) > 20 else ''}; "
          f"no-speech probability {float(no_speech):.4f}")


if __name__ == "__main__":
    main()
