// Drives the test engine with the official JavaScript client and prints what the
// client made of each answer, as one JSON object. The client throws on any shape it
// does not expect; the C++ test compares the summary.
//   node check_fake.mjs http://127.0.0.1:PORT
import { Ollama } from 'ollama';

const client = new Ollama({ host: process.argv[2] });
const out = {};

out.version = (await client.version()).version;
out.models = (await client.list()).models.map((m) => [m.name, m.details.family]);

const pulled = [];
for await (const part of await client.pull({ model: 'qwen3:4b-instruct-2507-q4_K_M', stream: true })) {
  pulled.push(part.total ? `${part.status}:${part.completed ?? 0}/${part.total}` : part.status);
}
out.pull = pulled;
out.pull_unknown = await client.pull({ model: 'inconnu:1b', stream: true }).then(
  async (stream) => { for await (const _ of stream) {} return 'no error'; },
  (e) => `rejected: ${e.message}`,
).catch((e) => `stream error: ${e.message}`);

let text = '';
let last = null;
for await (const part of await client.chat({
  model: 'qwen3:1.7b', messages: [{ role: 'user', content: 'Bonjour' }], stream: true,
})) {
  text += part.message.content;
  if (part.done) last = part;
}
out.chat = { text, done_reason: last.done_reason, eval_count: last.eval_count, eval_duration: last.eval_duration };

const whole = await client.chat({ model: 'qwen3:1.7b', messages: [{ role: 'user', content: 'Bonjour' }] });
out.chat_whole = whole.message.content;

const load = await client.generate({ model: 'qwen3:1.7b', prompt: '', keep_alive: '30m' });
out.load = load.done_reason;
const rewrite = await client.generate({ model: 'qwen3:1.7b', prompt: 'prix', stream: false });
out.generate = rewrite.response;

try {
  await client.chat({ model: 'absent:1b', messages: [{ role: 'user', content: 'x' }] });
  out.not_found = 'no error';
} catch (e) {
  out.not_found = `${e.status_code} ${e.error}`;
}
console.log(JSON.stringify(out));
