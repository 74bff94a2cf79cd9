#!/usr/bin/python3
"""A loopback SMTP server for the mail tests (aiosmtpd, Debian's python3-aiosmtpd).

Modes: plain (relay, no login), starttls (STARTTLS required before login), tls (implicit TLS),
nostarttls (offers login in plain text and no STARTTLS). Each message received is written to
--out as msgN.json: envelope, decoded subject, header names, the text body and attachments
(base64), so the test compares bytes. Prints "READY <port>" once it listens.
"""
import argparse, asyncio, warnings, base64, email, email.header, email.policy, json, os, socket, ssl, sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        body = None
        attachments = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            if part.get_filename() is not None:
                attachments.append({"filename": part.get_filename(),
                                    "content": base64.b64encode(part.get_payload(decode=True) or b"").decode()})
            elif body is None:
                body = part.get_payload(decode=True) or b""
        # What a strict reader makes of the message: every header and part is read, so that any
        # defect raises.
        strict_error = ""
        try:
            strict = email.message_from_bytes(envelope.content, policy=email.policy.strict)
            for part in strict.walk():
                for _ in part.items():
                    pass
                if not part.is_multipart():
                    part.get_content()
        except Exception as e:  # noqa: BLE001 - the test reports whatever the parser says
            strict_error = "%s: %s" % (type(e).__name__, e)
        self.count += 1
        record = {
            "strict_error": strict_error,
            "date": str(msg.get("Date", "")),
            "message_id": str(msg.get("Message-ID", "")),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "subject": str(msg.get("Subject", "")),
            "from": str(msg.get("From", "")),
            "headers": [k for k in msg.keys()],
            "body": base64.b64encode(body or b"").decode(),
            "attachments": attachments,
            "authenticated": bool(session.authenticated),
        }
        with open(os.path.join(self.out, "msg%d.json" % self.count), "w") as f:
            json.dump(record, f)
        return "250 OK"


def main():
    warnings.simplefilter("ignore")
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True, choices=["plain", "starttls", "tls", "nostarttls"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--out", required=True)
    a = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == a.user \
                and auth_data.password.decode() == a.password:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    context = None
    if a.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)
    handler = Recorder(a.out)

    def factory():
        if a.mode == "plain":
            return SMTP(handler, hostname="kv-test")
        if a.mode == "starttls":
            return SMTP(handler, hostname="kv-test", tls_context=context, require_starttls=True,
                        authenticator=authenticator, auth_required=True, auth_require_tls=True)
        if a.mode == "tls":
            return SMTP(handler, hostname="kv-test", authenticator=authenticator, auth_required=True,
                        auth_require_tls=False)
        return SMTP(handler, hostname="kv-test", authenticator=authenticator, auth_required=True,
                    auth_require_tls=False)

    loop = asyncio.new_event_loop()
    port = free_port()
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=port, ssl=context if a.mode == "tls" else None))
    print("READY %d" % port, flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
