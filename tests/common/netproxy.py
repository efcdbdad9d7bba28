#!/usr/bin/env python3
"""A faulty network between a client and a server on 127.0.0.1, for tests and benchmarks:
a TCP proxy that can delay, cap bandwidth, cut connections, hold them open silently and
refuse connections for a while. This machine's kernel has no netem; this stands in.

  netproxy.py TARGET_PORT [--delay-ms MS] [--rate BYTES_PER_SECOND]

It listens on a free port of 127.0.0.1, prints that port as its first line, forwards every
connection to 127.0.0.1:TARGET_PORT, and takes commands on its standard input, one a
line, answering each with a line "ok ..." (or "error ..."):

  delay MS        every byte waits MS milliseconds in each direction (the round trip is 2 MS)
  rate BPS        each direction carries at most BPS bytes a second, shared by all
                  connections, as one link would (0: no cap)
  cut [BYTES]     resets every open connection now; with BYTES, once that many more
                  bytes went towards the server
  stall           every open connection stops carrying bytes, silently, until "flow"
  flow            ends a stall
  down            refuses new connections and resets the open ones (the server is gone)
  up              accepts again
  stats           "ok CONNECTIONS UP_BYTES DOWN_BYTES": connections accepted so far and
                  bytes carried towards the server and back
  quit            ends the proxy

Loopback only: it never connects anywhere but 127.0.0.1.
"""

import argparse
import asyncio
import socket
import struct
import sys
import time

CHUNK = 64 * 1024
BACKLOG_SECONDS = 0.25
RECEIVE_BUFFER = 128 * 1024


class Link:
    """One direction of the link: its delay and its rate, shared by all connections."""

    def __init__(self, delay_ms, rate):
        self.delay = delay_ms / 1000.0
        self.rate = rate
        self._next_free = 0.0  # when the link has sent everything handed to it so far

    def backlog(self):
        """Seconds until everything handed to the link so far has left the sending end."""
        return max(0.0, self._next_free - time.monotonic()) if self.rate > 0 else 0.0

    def departure(self, size):
        """When a chunk of size bytes handed over now has left the sending end."""
        now = time.monotonic()
        if self.rate <= 0:
            return now
        start = max(now, self._next_free)
        self._next_free = start + size / self.rate
        return self._next_free


class Proxy:
    def __init__(self, target_port, delay_ms, rate):
        self.target_port = target_port
        self.up = Link(delay_ms, rate)
        self.down = Link(delay_ms, rate)
        self.connections = set()
        self.accepted = 0
        self.bytes_up = 0
        self.bytes_down = 0
        self.cut_after = None  # bytes towards the server until every connection is reset
        self.flowing = asyncio.Event()
        self.flowing.set()
        self.refusing = False
        self.server = None
        self.port = 0

    async def start(self):
        await self.listen(0)

    async def listen(self, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # A link holds little: the system's default receive buffer would take megabytes
        # from the client at once and acknowledge them as if they had crossed.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
        sock.bind(("127.0.0.1", port))
        self.port = sock.getsockname()[1]
        self.server = await asyncio.start_server(self.on_client, sock=sock, limit=CHUNK)

    async def stop_listening(self):
        if self.server is not None:
            self.server.close()
            await self.server.wait_closed()
            self.server = None

    async def on_client(self, client_reader, client_writer):
        if self.refusing:
            reset(client_writer)
            return
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target_port, limit=CHUNK)
        except OSError:
            reset(client_writer)
            return
        for writer in (client_writer, server_writer):
            writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.accepted += 1
        connection = (client_writer, server_writer)
        self.connections.add(connection)
        try:
            await asyncio.gather(
                self.pump(client_reader, server_writer, self.up, True, connection),
                self.pump(server_reader, client_writer, self.down, False, connection),
            )
        finally:
            self.connections.discard(connection)

    async def pump(self, reader, writer, link, towards_server, connection):
        """Carries one direction: each chunk leaves after the link's rate allows it and
        arrives one delay later, in order; a chunk in transit does not hold the next back."""
        queue = asyncio.Queue()
        deliver = asyncio.ensure_future(self.deliver(queue, writer, connection))
        try:
            while True:
                await self.flowing.wait()
                try:
                    data = await reader.read(CHUNK)
                except (ConnectionError, OSError):
                    data = b""
                if not data:
                    break
                await self.flowing.wait()
                if towards_server:
                    self.bytes_up += len(data)
                    if self.cut_after is not None:
                        self.cut_after -= len(data)
                        if self.cut_after <= 0:
                            self.cut_after = None
                            self.reset_all()
                            break
                else:
                    self.bytes_down += len(data)
                arrival = link.departure(len(data)) + link.delay
                await queue.put((arrival, data))
                # A link takes no more than it can carry: once a quarter of a second's worth
                # waits to leave, the sender is held back, as a real link's full queue would.
                ahead = link.backlog() - BACKLOG_SECONDS
                if ahead > 0:
                    await asyncio.sleep(ahead)
        finally:
            await queue.put((0.0, None))
            await deliver

    async def deliver(self, queue, writer, connection):
        while True:
            arrival, data = await queue.get()
            if data is None:
                break
            wait = arrival - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            await self.flowing.wait()
            if writer.is_closing():
                continue
            try:
                writer.write(data)
                await writer.drain()
            except (ConnectionError, OSError):
                self.reset_connection(connection)
        if not writer.is_closing():
            try:
                writer.write_eof()
            except (OSError, RuntimeError):
                pass

    def reset_connection(self, connection):
        for writer in connection:
            reset(writer)
        self.connections.discard(connection)

    def reset_all(self):
        for connection in list(self.connections):
            self.reset_connection(connection)

    async def command(self, line):
        words = line.split()
        if not words:
            return "error empty command"
        name, args = words[0], words[1:]
        if name == "delay":
            self.up.delay = self.down.delay = float(args[0]) / 1000.0
        elif name == "rate":
            self.up.rate = self.down.rate = float(args[0])
        elif name == "cut":
            if args:
                self.cut_after = int(args[0])
            else:
                self.reset_all()
        elif name == "stall":
            self.flowing.clear()
        elif name == "flow":
            self.flowing.set()
        elif name == "down":
            self.refusing = True
            await self.stop_listening()
            self.reset_all()
        elif name == "up":
            self.refusing = False
            if self.server is None:
                await self.listen(self.port)
        elif name == "stats":
            return "ok %d %d %d" % (self.accepted, self.bytes_up, self.bytes_down)
        elif name == "quit":
            raise SystemExit(0)
        else:
            return "error unknown command " + name
        return "ok"


def reset(writer):
    """Closes with a reset (RST), as a dropped link or a killed server looks to the peer."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


async def read_commands(proxy):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return  # the test that started us is gone
        try:
            answer = await proxy.command(line.decode("ascii", "replace"))
        except SystemExit:
            print("ok", flush=True)
            return
        except (ValueError, IndexError) as error:
            answer = "error %s" % error
        print(answer, flush=True)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("target_port", type=int)
    parser.add_argument("--delay-ms", type=float, default=0.0)
    parser.add_argument("--rate", type=float, default=0.0)
    options = parser.parse_args()
    proxy = Proxy(options.target_port, options.delay_ms, options.rate)
    await proxy.start()
    print(proxy.port, flush=True)
    await read_commands(proxy)
    proxy.reset_all()


if __name__ == "__main__":
    asyncio.run(main())
