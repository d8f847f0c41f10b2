// Entry: reads the host kind, the settings (a failure stops the start), then loads the page and
// tells the window that it has started.

const SUPPORT_ADDRESS = "support@tessalune.app";

function status(text, progress) {
  const line = document.getElementById("startup-status");
  if (line) line.textContent = text;
  const bar = document.getElementById("startup-progress");
  if (bar && progress !== undefined) bar.textContent = `${text} ${progress}% (${progress}/100)`;
}

async function start() {
  const data = window.__QUORVANE_DATA__ ?? {};
  const hostKind = typeof data.mobileTarget === "string" ? data.mobileTarget : "";
  const bridge = hostKind.startsWith("desktop") ? window.__DESKTOP_BRIDGE__ : null;
  let settings = {};
  if (bridge) {
    status("Reading settings…", 10);
    // A module that fails to load ends the start unstarted: the window loads the page again.
    const { readSettings } = await import("./local_data.js");
    try {
      settings = await readSettings(bridge);
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      status(
        `Quorvane Tessalune could not load its settings and cannot start (${reason}). Please reload the page; if this keeps happening, write to ${SUPPORT_ADDRESS}.`,
      );
      document.getElementById("startup-spinner")?.remove();
      document.body.dataset.startup = "failed";
      bridge.started?.(); // it started, and says itself why it cannot go on
      return;
    }
  }
  status("Loading…", 50);
  const { SwatchPage } = await import("./app.js");
  // Every module ran: the window stops waiting for the page's start.
  bridge?.started?.();
  const page = new SwatchPage({ bridge, hostKind, settings });
  window.__tessalunePage = page; // for the end-to-end tests and the console
  await page.start();
}

start().catch((error) => {
  status(
    `Quorvane Tessalune could not start: ${error instanceof Error ? error.message : String(error)}`,
  );
  document.body.dataset.startup = "failed";
});
