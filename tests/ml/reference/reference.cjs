// Independent reference for the tokenizer and chat-template tests.
// Usage: node reference.cjs <test-data folder> <model folder> < requests.json > answers.json
// Requests: {"encode": [text...], "decode": [{"ids": [...], "skipSpecial": bool}...],
//            "chats": [{"messages": [...], "variables": {...}}...]}
// Answers:  {"encode": [[id...]...], "decode": [text...], "chats": [{"text": ..., "ids": [...]}...]}
"use strict";
const fs = require("fs");
const path = require("path");
const { createRequire } = require("module");

const [dataDir, modelDir] = process.argv.slice(2);
const load = createRequire(path.join(path.resolve(dataDir), "package.json"));
const { Tokenizer } = load("@huggingface/tokenizers");
const { Template } = load("@huggingface/jinja");

const readJson = (name) => JSON.parse(fs.readFileSync(path.join(modelDir, name), "utf8"));
const config = readJson("tokenizer_config.json");
const tokenizer = new Tokenizer(readJson("tokenizer.json"), config);
const requests = JSON.parse(fs.readFileSync(0, "utf8"));

const encode = (text) => tokenizer.encode(text, { add_special_tokens: false }).ids;
const answers = {
  encode: (requests.encode ?? []).map(encode),
  // tokenizers.js refuses an empty list; nothing decodes to the empty text.
  decode: (requests.decode ?? []).map((r) =>
    r.ids.length === 0 ? "" : tokenizer.decode(r.ids, { skip_special_tokens: r.skipSpecial === true })),
  chats: (requests.chats ?? []).map((chat) => {
    const template = new Template(config.chat_template);
    const text = template.render({
      messages: chat.messages,
      add_generation_prompt: true,
      bos_token: "",
      eos_token: config.eos_token,
      ...(chat.variables ?? {}),
    });
    return { text, ids: encode(text) };
  }),
};
process.stdout.write(JSON.stringify(answers));
