// Tokens of a text in the GPT-2 byte-level BPE vocabulary, which Whisper's English
// models use (its multilingual vocabulary is a refit of the same scheme and is not
// published as a package). Prints "tokens words".
import { getEncoding } from "js-tiktoken";
import fs from "fs";

const text = fs.readFileSync(process.argv[2], "utf8").replace(/\s+/g, " ").trim();
const tokens = getEncoding("gpt2").encode(" " + text);
console.log(`${tokens.length} ${text.split(" ").length}`);
