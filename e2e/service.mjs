// A local stand-in for the service: the bootstrap document on the two bootstrap hosts (inside an
// AES-256-GCM envelope made with the page's pass phrase), the six API paths, and a plain HTTP
// target that the tunnel tests reach through the local proxy. Everything listens on 127.0.0.1.
//
// As a module: startService(options) gives a handle to steer and inspect it.
// As a program: node e2e/service.mjs --cert C --key K --bootstrap-ports 47801,47802
//   prints "api=<url>" once it listens and serves until it is stopped.
import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import { pathToFileURL } from "node:url";
import { projectVersion } from "../frontend/scripts/project-version.mjs";
import { sealBootstrapDocument } from "../frontend/scripts/seal-bootstrap.mjs";

export const DEMO_NODES = [
  {
    id: "tyo-01",
    name: "东京 01",
    region: "日本",
    host: "127.0.0.1",
    port: 24431,
    sni: "tyo-01.nodes.brenvik.test",
    latencyMs: 62,
  },
  {
    id: "sin-02",
    name: "新加坡 02",
    region: "新加坡",
    host: "127.0.0.1",
    port: 24432,
    sni: "sin-02.nodes.brenvik.test",
    latencyMs: 88,
    measuredLatencyMs: 0,
  },
  {
    id: "fra-03",
    name: "法兰克福 03",
    region: "德国",
    host: "127.0.0.1",
    port: 24433,
    sni: "fra-03.nodes.brenvik.test",
  },
];

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve(server.address().port);
    });
  });
}

function close(server) {
  return new Promise((resolve) => {
    server.closeAllConnections?.();
    server.close(() => resolve());
  });
}

/**
 * options: cert, key (PEM texts), passphrase, bootstrapPorts (two numbers), nodes,
 * latestVersion (a newer version makes the version answer report an update).
 */
export async function startService(options) {
  const nodes = options.nodes ?? DEMO_NODES;
  const state = {
    /** Whether the bootstrap hosts answer at all. */
    bootstrapUp: true,
    /** "ok" or "no-credential". */
    tokenMode: "ok",
    requests: [],
    accounts: new Map(),
    credentials: [],
  };
  const tls = { cert: options.cert, key: options.key };

  const send = (res, status, value) => {
    const body = Buffer.from(
      typeof value === "string" ? value : JSON.stringify(value),
      "utf8",
    );
    res.writeHead(status, {
      "Content-Type":
        typeof value === "string"
          ? "text/plain; charset=utf-8"
          : "application/json",
      "Content-Length": body.length,
    });
    res.end(body);
  };

  let apiBaseUrl = "";
  let envelope;

  const api = (req, res, body) => {
    const url = new URL(req.url, "https://127.0.0.1");
    const json = () => {
      try {
        return JSON.parse(body || "{}");
      } catch {
        return {};
      }
    };
    state.requests.push({
      method: req.method,
      path: url.pathname + url.search,
      body,
    });
    if (req.method === "GET" && url.pathname === "/bootstrap/nodes.enc.json") {
      return send(res, 200, envelope);
    }
    if (req.method === "GET" && url.pathname === "/api/public/bootstrap") {
      return send(res, 200, { ok: true });
    }
    if (req.method === "POST" && url.pathname === "/api/auth/register") {
      const { email, password, inviteCode } = json();
      if (!email || !password)
        return send(res, 400, { message: "email and password required" });
      if (state.accounts.has(email))
        return send(res, 409, { message: "account exists" });
      state.accounts.set(email, {
        id: `u-${state.accounts.size + 1}`,
        email,
        password,
        inviteCode,
      });
      return send(res, 200, { email });
    }
    if (req.method === "POST" && url.pathname === "/api/auth/login") {
      const { email, password } = json();
      const account = state.accounts.get(email);
      if (!account || account.password !== password) {
        return send(res, 401, { message: "wrong e-mail or password" });
      }
      return send(res, 200, {
        user: {
          id: account.id,
          email,
          inviteCode: account.inviteCode || null,
          subscriptionExpiresAt: "2027-06-30T00:00:00.000Z",
        },
        session: { id: randomUUID() },
      });
    }
    const user = /^\/api\/users\/(.+)$/.exec(url.pathname);
    if (req.method === "GET" && user) {
      const id = decodeURIComponent(user[1]);
      const account = [...state.accounts.values()].find((a) => a.id === id);
      if (!account) return send(res, 404, { message: "no such user" });
      return send(res, 200, {
        inviteCode: account.inviteCode || null,
        subscriptionExpiresAt: "2027-06-30T00:00:00.000Z",
      });
    }
    if (req.method === "POST" && url.pathname === "/api/connect/token") {
      const request = json();
      if (!nodes.some((n) => n.id === request.nodeId)) {
        return send(res, 404, { message: "unknown node" });
      }
      if (state.tokenMode === "no-credential")
        return send(res, 200, { ttlSeconds: 600 });
      const credential = {
        uuid: randomUUID(),
        password: randomBytes(12).toString("hex"),
      };
      state.credentials.push(credential);
      return send(res, 200, { ttlSeconds: 600, credential });
    }
    if (req.method === "GET" && url.pathname === "/api/app/version") {
      const latest = options.latestVersion ?? projectVersion();
      return send(res, 200, {
        hasUpdate: latest !== url.searchParams.get("currentVersion"),
        latestVersion: latest,
        forceUpgrade: false,
      });
    }
    return send(res, 404, { message: "not found" });
  };

  const handler = (req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => api(req, res, Buffer.concat(chunks).toString("utf8")));
  };

  const apiServer = https.createServer(tls, handler);
  const apiPort = await listen(apiServer, options.apiPort ?? 0);
  apiBaseUrl = `https://127.0.0.1:${apiPort}`;
  envelope = await sealBootstrapDocument(
    { api: { baseUrl: apiBaseUrl }, nodes, version: "2026.12" },
    options.passphrase,
  );

  // The bootstrap hosts; closed and opened again to play an unreachable host.
  let bootstrapServers = [];
  const openBootstrap = async () => {
    bootstrapServers = [];
    for (const port of options.bootstrapPorts) {
      const server = https.createServer(tls, handler);
      await listen(server, port);
      bootstrapServers.push(server);
    }
    state.bootstrapUp = true;
  };
  const closeBootstrap = async () => {
    await Promise.all(bootstrapServers.map(close));
    bootstrapServers = [];
    state.bootstrapUp = false;
  };
  await openBootstrap();

  // A plain HTTP target for requests sent through the local proxy.
  const probes = [];
  const target = http.createServer((req, res) => {
    probes.push(req.url);
    send(res, 200, "reached the local service");
  });
  const targetPort = await listen(target, 0);

  return {
    state,
    apiBaseUrl,
    targetUrl: `http://127.0.0.1:${targetPort}/through-the-tunnel`,
    probes,
    openBootstrap,
    closeBootstrap,
    async stop() {
      await Promise.all([close(apiServer), close(target), closeBootstrap()]);
    },
  };
}

function argument(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const service = await startService({
    cert: readFileSync(argument("--cert"), "utf8"),
    key: readFileSync(argument("--key"), "utf8"),
    passphrase: process.env.TALVO_BOOTSTRAP_PASSPHRASE ?? "",
    bootstrapPorts: (argument("--bootstrap-ports") ?? "47801,47802")
      .split(",")
      .map(Number),
    latestVersion: argument("--latest-version"),
  });
  process.stdout.write(`api=${service.apiBaseUrl}\n`);
  const stop = () => service.stop().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
