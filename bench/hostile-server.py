#!/usr/bin/env python3
"""A serial device server that misbehaves, for trying the program against it on loopback.

    bench/hostile-server.py MODE [--port N] [--rate BYTES_PER_S] [--total BYTES] [--to PORT]

It listens on 127.0.0.1:PORT (4001), serves one connection at a time and, for the RFC 2217 modes, opens
as ser2net does and answers the line settings as asked before it turns hostile:

  flood-unread    offers option 99 (IAC WILL 99) over and over and never reads again
  flood-read      the same, reading (and dropping) whatever the program sends
  toggle-unread   switches binary mode off and on (each switch asks an answer), never reading again; with
                  a receive buffer of 2 KiB its window shuts soon
  refuse-settings answers the baud rate with another one
  silent-option   never answers the offer of the COM-PORT-OPTION
  good            behaves (agrees, answers, reads); no units answer behind it
  relay           passes each connection on to the server on loopback port --to (ser2net in front of
                  simulated units, say): a good server back at the same name

--rate limits what the flood sends per second (0: as fast as it goes), --total ends the flood after that
many bytes. It prints one line per connection and what it did.
"""
import argparse
import select
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPENING = bytes([IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0, IAC, DO, 44])


def subnegotiations(data):
    """The COM-PORT-OPTION requests in what the program sent: (command, value) pairs."""
    found, i = [], 0
    while True:
        start = data.find(bytes([IAC, SB, 44]), i)
        if start < 0:
            return found
        end = data.find(bytes([IAC, SE]), start)
        if end < 0:
            return found
        body = data[start + 3:end].replace(bytes([IAC, IAC]), bytes([IAC]))
        if body:
            found.append((body[0], body[1:]))
        i = end + 2


def answer(command, value):
    body = bytes([command + 100]) + value
    return bytes([IAC, SB, 44]) + body.replace(bytes([IAC]), bytes([IAC, IAC])) + bytes([IAC, SE])


def agree(conn, mode):
    """Opens as ser2net does and answers the line settings (the baud rate comes last)."""
    if mode == "silent-option":
        conn.sendall(bytes([IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 0, IAC, DO, 0]))
    else:
        conn.sendall(OPENING)
    seen = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        ready, _, _ = select.select([conn], [], [], 0.5)
        if not ready:
            continue
        chunk = conn.recv(65536)
        if not chunk:
            return False
        seen += chunk
        requests = subnegotiations(seen)
        if any(command == 1 for command, _ in requests):
            reply = b""
            for command, value in requests:
                if command == 1 and mode == "refuse-settings":
                    value = (9600).to_bytes(4, "big")
                if command != 5 or value[0] not in (8, 9, 11, 12):  # no modem lines: DTR, RTS unanswered
                    reply += answer(command, value)
            conn.sendall(reply)
            return True
    return True


def flood(conn, unit, reading, rate, total):
    sent = 0
    # Limited to a rate, it sends in small steps (a twentieth of a second's worth), not in bursts.
    size = min(4096, rate // 20) if rate else 4096
    chunk = unit * max(1, size // len(unit))
    started = time.monotonic()
    conn.setblocking(False)
    while total == 0 or sent < total:
        if reading:
            try:
                while conn.recv(65536):
                    pass
                return sent  # the program closed the connection
            except BlockingIOError:
                pass
        try:
            sent += conn.send(chunk)
        except BlockingIOError:
            select.select([conn] if reading else [], [conn], [], 0.05)
        except OSError:
            return sent
        if rate:
            ahead = sent / rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)
    return sent


def relay(conn, port):
    other = socket.create_connection(("127.0.0.1", port))
    ends = {conn: other, other: conn}
    try:
        while True:
            ready, _, _ = select.select(list(ends), [], [])
            for end in ready:
                chunk = end.recv(65536)
                if not chunk:
                    return "relayed until one side closed"
                ends[end].sendall(chunk)
    finally:
        other.close()


def serve(conn, mode, rate, total, to):
    if mode == "relay":
        return relay(conn, to)
    if not agree(conn, mode):
        return "closed during the settings"
    if mode in ("flood-unread", "flood-read"):
        sent = flood(conn, bytes([IAC, WILL, 99]), mode == "flood-read", rate, total)
        return "flooded %d bytes" % sent
    if mode == "toggle-unread":
        sent = flood(conn, bytes([IAC, WONT, 0, IAC, WILL, 0]), False, rate, total)
        return "toggled with %d bytes" % sent
    # refuse-settings, silent-option, good: read until the program goes.
    while conn.recv(65536):
        pass
    return "the program closed the connection"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["flood-unread", "flood-read", "toggle-unread", "refuse-settings",
                                         "silent-option", "good", "relay"])
    parser.add_argument("--port", type=int, default=4001)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--total", type=int, default=0)
    parser.add_argument("--to", type=int, default=0)
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.mode == "toggle-unread":
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    print("listening on 127.0.0.1:%d as %s" % (args.port, args.mode), flush=True)
    while True:
        conn, _ = listener.accept()
        started = time.monotonic()
        try:
            result = serve(conn, args.mode, args.rate, args.total, args.to)
        except OSError as error:
            result = "ended: %s" % error
        conn.close()
        print("%.1f s: %s" % (time.monotonic() - started, result), flush=True)


if __name__ == "__main__":
    sys.exit(main())
