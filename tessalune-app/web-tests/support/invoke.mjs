// A client of the command driver (tessalune-invoke): page commands as JSON lines through the
// application's own command path, one answer line per command, in order.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { bytesToBase64 } from "../../staged/tessalune/lib/base64.js";

const PLUGIN = "plugin:yarn-sim|";

export class Invoke {
  constructor(program, env = process.env) {
    this.child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"], env });
    this.waiting = [];
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
    createInterface({ input: this.child.stdout }).on("line", (line) =>
      this.waiting.shift()?.resolve(JSON.parse(line)),
    );
    this.child.on("exit", (code) => {
      for (const w of this.waiting.splice(0))
        w.reject(new Error(`the driver ended (${code}) before answering`));
    });
  }

  #send(line) {
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.child.stdin.write(JSON.stringify(line) + "\n");
    });
  }

  static #answer(reply, cmd) {
    if (!reply.ok) throw new Error(`${cmd}: ${reply.text ?? reply.input_error}`);
    if (reply.kind === "bytes") {
      const bytes = Buffer.from(reply.b64, "base64");
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    }
    return JSON.parse(reply.text);
  }

  /** A plug-in command with JSON arguments; answers the JSON value or an ArrayBuffer. */
  async call(name, args = {}) {
    return Invoke.#answer(await this.#send({ cmd: PLUGIN + name, args }), name);
  }

  /** A plug-in command with a raw body. */
  async callRaw(name, bytes, headers = {}) {
    return Invoke.#answer(
      await this.#send({ cmd: PLUGIN + name, body_b64: bytesToBase64(bytes), headers }),
      name,
    );
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}
