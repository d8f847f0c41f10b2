// Node's resolution of the page's outside library: the page finds "three" through its import map,
// node through the vendored package beside the page (tessalune-app/web).

const WEB = new URL("../../web/package.json", import.meta.url).href;

export async function resolve(specifier, context, nextResolve) {
  if (specifier === "three" || specifier.startsWith("three/"))
    return nextResolve(specifier, { ...context, parentURL: WEB });
  return nextResolve(specifier, context);
}
