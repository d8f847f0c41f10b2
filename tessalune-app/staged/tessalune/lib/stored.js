// Stored values: one tag byte (66 binary, 74 JSON) before the content, and the reader of the
// storage_get and storage_list answers.

export const TAG_BINARY = 66;
export const TAG_JSON = 74;

const place = (store, key) => `${store}/${key}`;

/** Throws unless `value` is JSON-storable: finite numbers, plain objects and lists only. */
export function checkStorable(value, path = "value") {
  if (value === null || typeof value === "string" || typeof value === "boolean") return;
  if (typeof value === "number") {
    if (!Number.isFinite(value)) throw new Error(`${path} is ${value}, which JSON cannot hold.`);
    return;
  }
  if (Array.isArray(value)) return value.forEach((v, i) => checkStorable(v, `${path}[${i}]`));
  if (typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    for (const [k, v] of Object.entries(value)) checkStorable(v, `${path}.${k}`);
    return;
  }
  throw new Error(`${path} is not a plain object, list, text, number or boolean.`);
}

/** Tag J followed by the UTF-8 JSON text of the value. */
export function encodeJson(value) {
  checkStorable(value);
  const text = new TextEncoder().encode(JSON.stringify(value));
  const out = new Uint8Array(1 + text.length);
  out[0] = TAG_JSON;
  out.set(text, 1);
  return out;
}

/** Tag B followed by the bytes. */
export function encodeBinary(bytes) {
  const out = new Uint8Array(1 + bytes.length);
  out[0] = TAG_BINARY;
  out.set(bytes, 1);
  return out;
}

/** The JSON value held under store/key; refuses other tags. */
export function decodeJson(bytes, store, key) {
  if (bytes.length === 0 || bytes[0] !== TAG_JSON)
    throw new Error(`${place(store, key)} does not hold a JSON value`);
  return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(1)));
}

/** The binary value held under store/key; refuses other tags. */
export function decodeBinary(bytes, store, key) {
  if (bytes.length === 0 || bytes[0] !== TAG_BINARY)
    throw new Error(`${place(store, key)} does not hold binary data`);
  return bytes.slice(1);
}

/** The stored bytes from a storage_get answer, or null when the key is absent. */
export function readGetAnswer(answer, store, key) {
  if (!(answer instanceof ArrayBuffer))
    throw new Error(`storage_get(${store}, ${key}) did not return bytes`);
  const bytes = new Uint8Array(answer);
  if (bytes.length === 0 || (bytes[0] !== 0 && bytes[0] !== 1))
    throw new Error(`storage_get(${store}, ${key}) returned no found/missing flag`);
  if (bytes[0] === 0) {
    if (bytes.length > 1)
      throw new Error(`storage_get(${store}, ${key}) returned bytes for a missing key`);
    return null;
  }
  return bytes.slice(1);
}

/** The key list of a storage_list answer. */
export function readListAnswer(answer, store) {
  if (!Array.isArray(answer) || !answer.every((k) => typeof k === "string"))
    throw new Error(`storage_list(${store}) did not return a list of keys`);
  return answer;
}

/** The settings map of a storage_settings_read answer. */
export function readSettingsAnswer(answer) {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer))
    throw new Error("storage_settings_read did not return an object");
  for (const [key, value] of Object.entries(answer))
    if (typeof value !== "string")
      throw new Error(`settings.json holds a non-string value at ${JSON.stringify(key)}`);
  return answer;
}
