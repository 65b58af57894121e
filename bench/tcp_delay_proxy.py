#!/usr/bin/env python3
"""Loopback TCP proxy that delays every byte by a fixed time in each direction.

A stand-in for `tc qdisc ... netem delay` where the kernel has no netem: it forwards raw
bytes (TLS passes through untouched), so every protocol pays the same round trip. Bytes
read at t are written at t + --delay-ms, in order and without waiting for the previous
write's delay, so that a connection carrying many streams is not serialised by the proxy.
A new connection's first bytes reach the server one round trip late, as the TCP handshake
would make them.
  tcp_delay_proxy.py UPSTREAM_PORT --delay-ms D --port-file FILE
"""

import argparse
import asyncio
import os
import socket


async def pump(reader, writer, delay, start):
    # (deadline, bytes) in arrival order; deadlines never decrease, so one queue suffices.
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def send():
        while True:
            deadline, data = await queue.get()
            wait = deadline - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except OSError:
            pass

    sender = asyncio.ensure_future(send())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((max(loop.time(), start) + delay, data or None))
            if not data:
                break
    except OSError:
        queue.put_nowait((loop.time(), None))
    try:
        await sender
    except OSError:
        pass


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("upstream_port", type=int)
    ap.add_argument("--delay-ms", type=float, required=True)
    ap.add_argument("--port-file", required=True)
    a = ap.parse_args()
    delay = a.delay_ms / 1000
    conns = 0

    async def handle(creader, cwriter):
        nonlocal conns
        conns += 1
        loop = asyncio.get_running_loop()
        # The client's first bytes leave only after SYN and SYN-ACK have crossed.
        start = loop.time() + 2 * delay
        try:
            ureader, uwriter = await asyncio.open_connection("127.0.0.1", a.upstream_port)
        except OSError:
            cwriter.close()
            return
        for w in (cwriter, uwriter):
            w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(pump(creader, uwriter, delay, start), pump(ureader, cwriter, delay, 0),
                             return_exceptions=True)
        for w in (cwriter, uwriter):
            w.close()

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.sockets[0].getsockname()[1])
    os.replace(tmp, a.port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
