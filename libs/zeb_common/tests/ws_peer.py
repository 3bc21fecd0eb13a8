"""WebSocket server for the tests, on 127.0.0.1, in the clear or over TLS.

Usage: ws_peer.py PORT [CERT KEY]

Paths:
  /echo       every message back as it came (binary as binary, text as text)
  /sizes      the length of every message received, as a text message
  /script     binary "one", a ping, a pong, text "two", binary "three", then a close
  /headers    one text message: the opening request's header lines as received
  /bad-frame  a frame with a reserved opcode
  /oversized-then-silent  a binary frame announcing 32 MiB and nothing more; reads nothing
              and never closes
  /close-then-silent      a close message; reads nothing and never closes
  /moved      HTTP 301 to /echo
  /          the same as /echo
  anything else: HTTP 404
"""
import asyncio
import http
import ssl
import sys

import websockets

seen_headers = {}

SILENT = {
    "/oversized-then-silent": bytes([0x82, 0x7F, 0, 0, 0, 0, 0x02, 0, 0, 0]),
    "/close-then-silent": bytes([0x88, 0x02, 0x03, 0xE8]),
}


async def process_request(path, headers):
    if path == "/moved":
        return http.HTTPStatus.MOVED_PERMANENTLY, [("Location", "/echo")], b""
    if path not in ("/", "/echo", "/sizes", "/script", "/headers", "/bad-frame") and path not in SILENT:
        return http.HTTPStatus.NOT_FOUND, [], b"not here\n"
    seen_headers["last"] = "".join(f"{k}: {v}\r\n" for k, v in headers.raw_items())
    return None


async def handler(ws, path):
    if path in ("/", "/echo"):
        async for message in ws:
            await ws.send(message)
    elif path == "/sizes":
        async for message in ws:
            await ws.send(str(len(message)))
    elif path == "/script":
        await ws.send(b"one")
        await ws.ping(b"p")
        await ws.pong(b"q")
        await ws.send("two")
        await ws.send(b"three")
        await ws.close()
    elif path == "/headers":
        await ws.send(seen_headers.get("last", ""))
        await ws.wait_closed()
    elif path == "/bad-frame":
        ws.transport.write(bytes([0x83, 0x00]))
        await ws.wait_closed()
    elif path in SILENT:
        ws.transport.pause_reading()
        ws.transport.write(SILENT[path])
        await asyncio.Future()


async def main():
    port = int(sys.argv[1])
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    async with websockets.serve(handler, "127.0.0.1", port, ssl=context, process_request=process_request,
                                compression=None):
        await asyncio.Future()


asyncio.run(main())
