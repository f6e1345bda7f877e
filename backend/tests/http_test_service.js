// A local HTTP and HTTPS service for the tests of the HTTP bridge. Listens on 127.0.0.1 only,
// at ports the system picks, and prints "http=<port> https=<port>" once both listen.
//   node http_test_service.js CERT.pem KEY.pem
// Paths:
//   /echo           200, JSON: method, url, headers, body (UTF-8 text) and bodyBase64
//   /text/<name>    200 with a fixed body and type: "json", "empty", "spaces", "notutf8",
//                   "incomplete" (all text/plain, no charset); "zh" (Chinese JSON,
//                   application/json, no charset), "zhutf8" (the same with charset=utf-8), "gbk"
//                   (GBK bytes, charset=gbk), "utf16" (UTF-16LE bytes, charset=utf-16)
//   /status/<code>  that status with a body that must not be passed on
//   /slow?ms=N      200 "slow" after N milliseconds
//   /large?bytes=N  200 with N bytes of a repeated pattern
"use strict";
const fs = require("fs");
const http = require("http");
const https = require("https");

const textPlain = "text/plain";
const zh = Buffer.from('{"msg":"\u5bc6\u7801\u00e9\u4e2d\u6587"}', "utf8");
const bodies = {
  json: [Buffer.from('{"ok":true,"text":"\u4e2d\u6587"}', "utf8"), textPlain],
  empty: [Buffer.alloc(0), textPlain],
  spaces: [Buffer.from("  \n\t padded body \r\n  ", "utf8"), textPlain],
  notutf8: [Buffer.from([0x6f, 0x6b, 0x20, 0xff, 0xfe, 0x21]), textPlain],
  incomplete: [Buffer.from([0x6f, 0x6b, 0xe4, 0xb8]), textPlain],
  zh: [zh, "application/json"],
  zhutf8: [zh, "application/json; charset=utf-8"],
  // "ok 中文" in GBK, and "中文" in UTF-16LE.
  gbk: [
    Buffer.from([0x6f, 0x6b, 0x20, 0xd6, 0xd0, 0xce, 0xc4]),
    "text/plain; charset=gbk",
  ],
  utf16: [Buffer.from("\u4e2d\u6587", "utf16le"), "text/plain; charset=utf-16"],
};

function handle(req, res) {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = Buffer.concat(chunks);
    const send = (status, data, type) => {
      res.writeHead(status, {
        "Content-Type": type || "application/octet-stream",
        "Content-Length": data.length,
      });
      res.end(data);
    };
    if (url.pathname === "/echo") {
      const out = {
        method: req.method,
        url: req.url,
        headers: req.headers,
        body: body.toString("utf8"),
        bodyBase64: body.toString("base64"),
      };
      return send(
        200,
        Buffer.from(JSON.stringify(out), "utf8"),
        "application/json",
      );
    }
    let m = /^\/text\/(\w+)$/.exec(url.pathname);
    if (m && bodies[m[1]]) return send(200, ...bodies[m[1]]);
    m = /^\/status\/(\d{3})$/.exec(url.pathname);
    if (m)
      return send(
        Number(m[1]),
        Buffer.from("error body that is not passed on"),
        "text/plain",
      );
    if (url.pathname === "/slow") {
      const ms = Number(url.searchParams.get("ms") || "5000");
      const timer = setTimeout(() => send(200, Buffer.from("slow")), ms);
      res.on("close", () => clearTimeout(timer));
      return;
    }
    if (url.pathname === "/large") {
      const total = Number(url.searchParams.get("bytes") || "0");
      const block = Buffer.alloc(1 << 20);
      for (let i = 0; i < block.length; i++) block[i] = 0x61 + (i % 26);
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": total,
      });
      let left = total;
      const pump = () => {
        while (left > 0) {
          const n = Math.min(left, block.length);
          left -= n;
          if (!res.write(n === block.length ? block : block.subarray(0, n)))
            return res.once("drain", pump);
        }
        res.end();
      };
      return pump();
    }
    send(404, Buffer.from("no such path"), "text/plain");
  });
}

const [cert, key] = process.argv.slice(2);
const plain = http.createServer(handle);
const secure = https.createServer(
  { cert: fs.readFileSync(cert), key: fs.readFileSync(key) },
  handle,
);
plain.listen(0, "127.0.0.1", () => {
  secure.listen(0, "127.0.0.1", () => {
    process.stdout.write(
      `http=${plain.address().port} https=${secure.address().port}\n`,
    );
  });
});
for (const sig of ["SIGTERM", "SIGINT"]) process.on(sig, () => process.exit(0));
