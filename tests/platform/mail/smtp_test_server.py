"""A real SMTP server (aiosmtpd) on 127.0.0.1 for the mail tests. Prints "PORT <n>" once it
listens on a free port, then serves until it is terminated. Every message it accepts is written
into <out>/<n>/ (envelope, session facts and the inspected message) before it answers 250.
Run with /usr/bin/python3."""
import argparse
import asyncio
import logging
import os
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smtp_inspect_message  # noqa: E402


class Server(SMTP):
    # The prompts of the common servers; aiosmtpd's own are "User Name\0" and "Password\0".
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class Handler:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        folder = os.path.join(self.out, str(self.count))
        self.count += 1
        smtp_inspect_message.inspect(envelope.original_content or envelope.content, folder)

        def put(name, value):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(value)

        put("mail_from", envelope.mail_from or "")
        put("rcpt_tos", "\n".join(envelope.rcpt_tos))
        put("helo_name", session.host_name or "")
        put("tls", "yes" if server.transport.get_extra_info("ssl_object") is not None else "no")
        auth = session.auth_data
        put("auth_user", auth.login.decode() if isinstance(auth, LoginPassword) else "")
        return "250 OK queued"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    # AUTH without TLS is what some of the tests want; keep the server quiet about it.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == args.user.encode() and \
            data.password == args.password.encode()
        # handled=False: aiosmtpd answers 235 or 535 itself.
        return AuthResult(success=ok, handled=False, auth_data=data if ok else None)

    handler = Handler(args.out)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return Server(handler, hostname="test.server", loop=loop,
                      tls_context=context if args.mode == "starttls" else None,
                      auth_require_tls=args.mode == "starttls",
                      authenticator=authenticator if args.user is not None else None,
                      auth_required=args.user is not None)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    server = loop.run_until_complete(loop.create_server(
        factory, sock=sock, ssl=context if args.mode == "implicit" else None))
    print("PORT", sock.getsockname()[1], flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
