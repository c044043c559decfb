# Independent Qwen3-ASR audio encoder and forward pass in NumPy over a model folder, in float64.
# Usage: qwen3_asr_forward.py FOLDER FEATURES.f32 FRAMES ENCODED.f32 [TOKEN,TOKEN,... LOGITS.f32]
#   FEATURES: log-mel features [128, FRAMES] as little-endian f32; ENCODED: the encoder output
#   [A, output_dim]; LOGITS: the logits after the last token, with the encoder output in place of
#   the audio pad tokens.
import math, os, sys
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qwen3_forward as decoder

erf = np.frompyfunc(math.erf, 1, 1)

def gelu(x):
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)).astype(np.float64))

def conv_output_length(n):
    for _ in range(3):
        n = (n - 1) // 2 + 1
    return n

def encoder(config, tensors, quant, features):
    audio = (config.get("thinker_config") or config)["audio_config"]
    W = lambda path: decoder.weight(tensors, quant, "audio_tower." + path)
    B = lambda path: tensors["audio_tower." + path + ".bias"].astype(np.float64)

    def layer_norm(x, path):
        mean = x.mean(axis=-1, keepdims=True)
        var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
        return (x - mean) / np.sqrt(var + 1e-5) * tensors["audio_tower." + path + ".weight"] + B(path)

    def conv(x, path):  # x [N, C, H, W], stride 2, padding 1
        w = tensors["audio_tower." + path + ".weight"].astype(np.float64)
        if w.shape[1] == 3 and w.shape[2] == 3 and w.shape[3] == x.shape[1]:
            w = w.transpose(0, 3, 1, 2)  # MLX [O, kH, kW, I] → [O, I, kH, kW]
        padded = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
        ho, wo = (x.shape[2] - 1) // 2 + 1, (x.shape[3] - 1) // 2 + 1
        out = np.zeros((x.shape[0], w.shape[0], ho, wo))
        for kh in range(3):
            for kw in range(3):
                patch = padded[:, :, kh:kh + 2 * ho:2, kw:kw + 2 * wo:2]
                out += np.einsum("oc,nchw->nohw", w[:, :, kh, kw], patch)
        return gelu(out + B(path)[None, :, None, None])

    frames = features.shape[1]
    lengths = [min(100, frames - start) for start in range(0, frames, 100)]
    width = max(lengths)
    chunks = np.zeros((len(lengths), 1, features.shape[0], width))
    for i, n in enumerate(lengths):
        chunks[i, 0, :, :n] = features[:, i * 100:i * 100 + n]
    x = conv(conv(conv(chunks, "conv2d1"), "conv2d2"), "conv2d3")  # [N, C, F, T]
    n, c, f, t = x.shape
    x = x.transpose(0, 3, 1, 2).reshape(n, t, c * f) @ W("conv_out").T
    d = x.shape[-1]
    half = d // 2
    inv = np.exp(-math.log(10000.0) / (half - 1) * np.arange(half))
    angles = np.arange(t)[:, None] * inv[None, :]
    x = x + np.concatenate([np.sin(angles), np.cos(angles)], axis=1)[None]
    x = np.concatenate([x[i, :conv_output_length(m)] for i, m in enumerate(lengths)])

    window = conv_output_length(width) * (audio["n_window_infer"] // (audio["n_window"] * 2))
    a = x.shape[0]
    block = np.arange(a) // window
    mask = np.where(block[:, None] == block[None, :], 0.0, -np.inf)
    heads = audio["encoder_attention_heads"]
    hd = d // heads
    for i in range(audio["encoder_layers"]):
        p = "layers.%d." % i
        h = layer_norm(x, p + "self_attn_layer_norm")
        q, k, v = (h @ W(p + "self_attn.%s_proj" % s).T + B(p + "self_attn.%s_proj" % s) for s in "qkv")
        out = []
        for j in range(heads):
            cols = slice(j * hd, (j + 1) * hd)
            scores = q[:, cols] @ k[:, cols].T / math.sqrt(hd) + mask
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            out.append(scores / scores.sum(axis=-1, keepdims=True) @ v[:, cols])
        x = x + np.concatenate(out, axis=1) @ W(p + "self_attn.out_proj").T + B(p + "self_attn.out_proj")
        h = layer_norm(x, p + "final_layer_norm")
        x = x + gelu(h @ W(p + "fc1").T + B(p + "fc1")) @ W(p + "fc2").T + B(p + "fc2")
    x = gelu(layer_norm(x, "ln_post") @ W("proj1").T + B("proj1"))
    return x @ W("proj2").T + B("proj2")

if __name__ == "__main__":
    folder, features_file, frames, encoded_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    config, tensors, quant = decoder.load_folder(folder)
    features = np.fromfile(features_file, dtype="<f4").astype(np.float64).reshape(128, frames)
    encoded = encoder(config, tensors, quant, features)
    encoded.astype("<f4").tofile(encoded_file)
    if len(sys.argv) > 6:
        tokens = [int(t) for t in sys.argv[5].split(",")]
        pad = (config.get("thinker_config") or config)["audio_token_id"]
        x = decoder.embed(config, tensors, quant, tokens)
        positions = [i for i, token in enumerate(tokens) if token == pad]
        assert len(positions) == encoded.shape[0], "audio pad count differs from the encoder output"
        x[positions] = encoded
        decoder.logits(config, tensors, quant, x)[-1].astype("<f4").tofile(sys.argv[6])
