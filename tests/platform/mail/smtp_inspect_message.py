"""Reads a mail message the way a mail program does and writes what it finds, one file per
field, into a folder, so that a C++ test can compare them. Run with /usr/bin/python3."""
import email
import email.policy
import email.utils
import os
import sys


def inspect(raw: bytes, out: str) -> None:
    os.makedirs(out, exist_ok=True)

    def put(name, value):
        with open(os.path.join(out, name), "wb") as f:
            f.write(value if isinstance(value, bytes) else value.encode("utf-8"))

    put("raw", raw)
    message = email.message_from_bytes(raw, policy=email.policy.default)
    put("header_names", "\n".join(message.keys()))
    sender = message["From"]
    if sender is not None and sender.addresses:
        put("from_name", sender.addresses[0].display_name)
        put("from_address", sender.addresses[0].addr_spec)
    to = message["To"]
    if to is not None:
        put("to", "\n".join(f"{a.display_name}|{a.addr_spec}" for a in to.addresses))
    if message["Subject"] is not None:
        put("subject", str(message["Subject"]))
    if message["Date"] is not None:
        put("date_ok", "yes" if message["Date"].datetime is not None else "no")
    if message["Message-ID"] is not None:
        put("message_id", str(message["Message-ID"]))
    put("content_type", message.get_content_type())
    for index, part in enumerate(message.iter_parts() if message.is_multipart() else []):
        put(f"part{index}_type", part.get_content_type())
        put(f"part{index}_charset", part.get_content_charset() or "")
        put(f"part{index}_encoding", part.get("Content-Transfer-Encoding", ""))
        put(f"part{index}_body", part.get_payload(decode=True))
    defects = [type(d).__name__ for d in message.defects]
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
    put("defects", "\n".join(defects))
    longest = max((len(line) for line in raw.split(b"\r\n")), default=0)
    put("longest_line", str(longest))
    put("eight_bit", "yes" if any(b >= 0x80 for b in raw) else "no")
    put("bare_lf", "yes" if b"\n" in raw.replace(b"\r\n", b"") else "no")


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        inspect(f.read(), sys.argv[2])
