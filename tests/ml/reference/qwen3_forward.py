# Independent Qwen3 decoder forward pass in NumPy over a model folder.
# Usage: qwen3_forward.py FOLDER TOKEN,TOKEN,... OUT.f32  (writes logits [n, vocab] as little-endian f32)
# Importable: load_folder() and logits() serve the Qwen3-ASR reference too.
import json, os, struct, sys
import numpy as np

def read_file(path):
    data = open(path, "rb").read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    out = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[8 + n + begin:8 + n + end]
        kind = entry["dtype"]
        if kind == "BF16":
            array = (np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16).view(np.float32)
        else:
            array = np.frombuffer(raw, dtype={"F32": "<f4", "F16": "<f2", "U32": "<u4"}[kind])
        out[name] = array.reshape(entry["shape"])
    return out

def load_folder(folder):
    """The whole config, the tensors (Hugging Face's "thinker." prefix dropped) and the quantization block."""
    config = json.load(open(os.path.join(folder, "config.json")))
    index = os.path.join(folder, "model.safetensors.index.json")
    files = sorted(set(json.load(open(index))["weight_map"].values())) if os.path.exists(index) else ["model.safetensors"]
    tensors = {}
    for name in files:
        for key, value in read_file(os.path.join(folder, name)).items():
            tensors[key[len("thinker."):] if key.startswith("thinker.") else key] = value
    return config, tensors, config.get("quantization") or {}

def text_config(config):
    thinker = config.get("thinker_config") or {}
    return thinker.get("text_config") or config.get("text_config") or config

def weight(tensors, quant, path):
    w = tensors[path + ".weight"]
    if path + ".scales" not in tensors:
        return w.astype(np.float64)
    over = quant.get(path)
    group = (over or quant)["group_size"]
    bits = (over or quant)["bits"]
    shifts = np.arange(32 // bits, dtype=np.uint32) * bits
    codes = ((w[..., None] >> shifts) & np.uint32((1 << bits) - 1)).reshape(w.shape[0], -1).astype(np.float64)
    scales = np.repeat(tensors[path + ".scales"].astype(np.float64), group, axis=1)
    biases = np.repeat(tensors[path + ".biases"].astype(np.float64), group, axis=1)
    return scales * codes + biases

def to_bf16(x):  # round half to even, as a bf16 store does
    bits = x.astype(np.float32).view(np.uint32)
    bits = (bits + np.uint32(0x7FFF) + ((bits >> 16) & np.uint32(1))) & np.uint32(0xFFFF0000)
    return bits.view(np.float32).astype(np.float64)

def embed(config, tensors, quant, tokens):
    x = weight(tensors, quant, "model.embed_tokens")[tokens]
    # A quantized table's rows come out in its scales' type (bf16 in these folders).
    if "model.embed_tokens.scales" in tensors:
        x = to_bf16(x)
    return x

def logits(config, tensors, quant, x):
    """Logits [n, vocab] of the embeddings x [n, hidden] run from position 0."""
    c = text_config(config)
    W = lambda path: weight(tensors, quant, path)

    def norm(x, path):
        w = tensors[path + ".weight"].astype(np.float64)
        return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + c["rms_norm_eps"]) * w

    hq, hkv, d = c["num_attention_heads"], c["num_key_value_heads"], c["head_dim"]
    inv = c["rope_theta"] ** (-2.0 * np.arange(d // 2) / d)

    def rope(x):  # [L, H, D]
        angles = np.arange(x.shape[0])[:, None] * inv[None, :]
        cos, sin = np.cos(angles)[:, None, :], np.sin(angles)[:, None, :]
        a, b = x[..., : d // 2], x[..., d // 2:]
        return np.concatenate([a * cos - b * sin, b * cos + a * sin], axis=-1)

    L = x.shape[0]
    mask = np.triu(np.full((L, L), -np.inf), 1)
    for i in range(c["num_hidden_layers"]):
        p = "model.layers.%d." % i
        h = norm(x, p + "input_layernorm")
        q = norm((h @ W(p + "self_attn.q_proj").T).reshape(L, hq, d), p + "self_attn.q_norm")
        k = norm((h @ W(p + "self_attn.k_proj").T).reshape(L, hkv, d), p + "self_attn.k_norm")
        v = (h @ W(p + "self_attn.v_proj").T).reshape(L, hkv, d)
        q, k = rope(q), rope(k)
        heads = []
        for j in range(hq):
            g = j // (hq // hkv)
            scores = q[:, j, :] @ k[:, g, :].T / np.sqrt(d) + mask
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            heads.append((scores / scores.sum(axis=-1, keepdims=True)) @ v[:, g, :])
        x = x + np.concatenate(heads, axis=-1) @ W(p + "self_attn.o_proj").T
        h = norm(x, p + "post_attention_layernorm")
        gate = h @ W(p + "mlp.gate_proj").T
        x = x + ((gate / (1 + np.exp(-gate))) * (h @ W(p + "mlp.up_proj").T)) @ W(p + "mlp.down_proj").T
    x = norm(x, "model.norm")
    head = W("lm_head") if "lm_head.weight" in tensors else W("model.embed_tokens")
    return x @ head.T

if __name__ == "__main__":
    folder, tokens, target = sys.argv[1], [int(t) for t in sys.argv[2].split(",")], sys.argv[3]
    config, tensors, quant = load_folder(folder)
    logits(config, tensors, quant, embed(config, tensors, quant, tokens)).astype("<f4").tofile(target)
