#!/usr/bin/env python3
"""Writes the committed seeds of the known_hosts, public-key, agent, SFTP and SCP fuzz targets
into corpus/<target>/, from the public halves of three keys made with ssh-keygen (the private key
seeds are made afresh by scripts/fuzz.sh, but for damaged bodies that hold no key). Run it again after changing a layout here; the output
is deterministic."""
import base64
import hashlib
import hmac
import os
import struct

KEYS = {
    "ed25519": "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMDrwd7F8nK+SQxf4Sfj3rVCWynxKwS2XegXArQ7weZP probe@fuzz",
    "ecdsa": "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBDXLIaYmzWuqBfJCqaCh"
    "m/CxYVIm3nGatNeXcFCQ6IqO+1s4D5ukPhjtyFrU9uI745ztpy3wcjZIQIsHLrbJf1U= ecdsa@fuzz",
    "rsa": "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQDZhmzeT4y+kd+qJPod6Yci625z8uBw2pDgIDEt2CGOZdftrEbqcqK2"
    "nOm+lzvTFboXm8eMyx+f1f5S5MeAf91ADJnA7BUSY/iuqWiRcgHgCVYMzSAZXtAaKKkVxTUhWQciuMUatcQhBIrN622"
    "vajQCZ1E/D0RGLDLQRNjfe5aHXQ== rsa@fuzz",
}
HOST = "fuzz.example"  # the host known_hosts_fuzz checks
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def key_text(kind):
    return KEYS[kind].rsplit(" ", 1)[0]


def blob(kind):
    return base64.b64decode(KEYS[kind].split()[1])


def hashed(name, salt):
    mac = hmac.new(salt, name.encode(), hashlib.sha1).digest()
    return "|1|%s|%s" % (base64.b64encode(salt).decode(), base64.b64encode(mac).decode())


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def known_hosts():
    ed, ec, rsa = key_text("ed25519"), key_text("ecdsa"), key_text("rsa")
    salt = bytes(range(20))
    seeds = {
        "plain.txt": "%s %s\n" % (HOST, ed),
        "several.txt": "other.example,%s %s\n%s %s\n# comment\n\n%s %s\n"
        % (HOST, ec, HOST, rsa, HOST, ed),
        "hashed.txt": "%s %s\n%s %s\n"
        % (hashed(HOST, salt), ed, hashed("[%s]:2222" % HOST, salt), ec),
        "port.txt": "[%s]:2222 %s\n" % (HOST, ed),
        "revoked.txt": "%s %s\n@revoked %s %s\n" % (HOST, ed, HOST, ed),
        "revoked_any.txt": "@revoked * %s\n%s %s\n" % (ed, HOST, ed),
        "cert_authority.txt": "@cert-authority *.example %s\n%s %s\n" % (rsa, HOST, ed),
        "crlf.txt": "%s %s\r\n%s %s\r\n" % (HOST, ed, HOST, ec),
        "no_final_newline.txt": "%s %s" % (HOST, ed),
        "blanks.txt": "  \t%s\t%s  \n" % (HOST, ed),
        "changed.txt": "%s %s\n" % (HOST, ec.replace("AAAAE", "AAAAF", 1)),
        # A damaged line after a crash: zeros, then the entry that must still count.
        "nul_line.txt": "%s %s\n\0\0\0\0\n@revoked %s %s\n" % (HOST, rsa, HOST, ed),
        "nul_in_entry.txt": "%s %s\0garbage\n%s %s\n" % (HOST, ec, HOST, ed),
        # A hashed name whose base64 fields are cut to lengths of 2 and 3 modulo 4.
        "hashed_short_fields.txt": "|1|AA|AAAA %s\n|1|AAA|AAAAAAA %s\n" % (ed, ed),
        "long_line.txt": "%s %s %s\n%s %s\n" % (HOST, ed, "c" * 9000, HOST, ed),
    }
    for name, text in seeds.items():
        write("known_hosts_fuzz", name, text)


def public_keys():
    for kind in KEYS:
        write("public_key_fuzz", kind + ".pub", KEYS[kind] + "\n")
    write("public_key_fuzz", "no_comment.pub", key_text("ed25519"))
    # One character of the base64 lost: 67 characters.
    ed_type, ed_body = key_text("ed25519").split()
    write("public_key_fuzz", "lost_character.pub", "%s %s x\n" % (ed_type, ed_body[:-1]))
    write("public_key_fuzz", "type_only.pub", ed_type + " \n")


def ssh_string(data):
    data = data if isinstance(data, bytes) else data.encode()
    return struct.pack(">I", len(data)) + data


def agent_message(body):
    return struct.pack(">I", len(body)) + body


IDENTITIES_ANSWER, SIGN_RESPONSE, AGENT_FAILURE = 12, 14, 5


def agent_replies():
    def identities(kinds):
        body = bytes([IDENTITIES_ANSWER]) + struct.pack(">I", len(kinds))
        for kind in kinds:
            body += ssh_string(blob(kind)) + ssh_string(kind + "@agent")
        return agent_message(body)

    def signature(method, length):
        return agent_message(
            bytes([SIGN_RESPONSE])
            + ssh_string(ssh_string(method) + ssh_string(bytes(range(length))))
        )

    write("agent_reply_fuzz", "no_identities.bin", identities([]))
    write(
        "agent_reply_fuzz",
        "ed25519_signs.bin",
        identities(["ed25519"]) + signature("ssh-ed25519", 64),
    )
    write(
        "agent_reply_fuzz",
        "three_identities.bin",
        identities(["rsa", "ecdsa", "ed25519"])
        + signature("rsa-sha2-256", 128)
        + signature("ecdsa-sha2-nistp256", 72)
        + signature("ssh-ed25519", 64),
    )
    write(
        "agent_reply_fuzz",
        "refuses_to_sign.bin",
        identities(["ed25519"]) + agent_message(bytes([AGENT_FAILURE])),
    )
    write("agent_reply_fuzz", "failure.bin", agent_message(bytes([AGENT_FAILURE])))
    # A key type that is the start of a certificate type's name ("sk-").
    short_type = bytes([IDENTITIES_ANSWER]) + struct.pack(">I", 1)
    short_type += ssh_string(ssh_string("sk-") + ssh_string(bytes(32))) + ssh_string("short@agent")
    write(
        "agent_reply_fuzz",
        "short_key_type.bin",
        agent_message(short_type) + signature("ssh-ed25519", 64),
    )


# SFTP packet types and the attribute flags of draft 3.
VERSION, STATUS, HANDLE, DATA, NAME, ATTRS, EXTENDED_REPLY = 2, 101, 102, 103, 104, 105, 201
FX_OK, FX_EOF, FX_NO_SUCH_FILE = 0, 1, 2
SIZE, UIDGID, PERMISSIONS, ACMODTIME, EXTENDED = 1, 2, 4, 8, 0x80000000


def sftp_packet(kind, body, request_id=0):
    payload = bytes([kind]) + (struct.pack(">I", request_id) if kind != VERSION else b"") + body
    return struct.pack(">I", len(payload)) + payload


def attrs(size=1234, mode=0o100644, extended=False):
    flags = SIZE | UIDGID | PERMISSIONS | ACMODTIME | (EXTENDED if extended else 0)
    out = struct.pack(">IQIIIII", flags, size, 1000, 1000, mode, 1700000000, 1700000001)
    if extended:
        out += struct.pack(">I", 1) + ssh_string("name@example") + ssh_string("value")
    return out


def status(code, message=""):
    return sftp_packet(STATUS, struct.pack(">I", code) + ssh_string(message) + ssh_string("en"))


def name(entries):
    body = struct.pack(">I", len(entries))
    for filename, mode in entries:
        body += ssh_string(filename) + ssh_string("-rw-r--r-- 1 u u 0 Jan 1 " + filename)
        body += attrs(mode=mode)
    return sftp_packet(NAME, body)


def sftp_replies():
    version = sftp_packet(VERSION, struct.pack(">I", 3))
    version_ext = sftp_packet(
        VERSION,
        struct.pack(">I", 3)
        + ssh_string("posix-rename@openssh.com")
        + ssh_string("1")
        + ssh_string("limits@openssh.com")
        + ssh_string("1"),
    )
    realpath = name([("/home/u", 0o40755)])
    stat = sftp_packet(ATTRS, attrs(extended=True))
    handle = sftp_packet(HANDLE, ssh_string("h1"))
    listing = name([("a", 0o100644), ("b", 0o40755), ("c", 0o120777)])
    data = sftp_packet(DATA, ssh_string(b"x" * 1234))
    download = handle + data + status(FX_EOF) * 4 + status(FX_OK)
    session = realpath + stat + handle + listing + status(FX_EOF) + status(FX_OK) + download
    write("sftp_reply_fuzz", "session.bin", version + session)
    limits = sftp_packet(EXTENDED_REPLY, struct.pack(">QQQQ", 262144, 261120, 261120, 64))
    write("sftp_reply_fuzz", "session_with_limits.bin", version_ext + limits + session)
    # A status no request asked for, before the VERSION reply; and the same followed by a packet
    # too short to hold a type and an id, which ends the SFTP start.
    stray = struct.pack(">I", 13) + bytes([STATUS]) + struct.pack(">II", 77, FX_OK) + ssh_string("")
    write("sftp_reply_fuzz", "stray_packet.bin", stray + version + session)
    write(
        "sftp_reply_fuzz",
        "stray_packet_then_short_one.bin",
        stray + struct.pack(">I", 2) + bytes([VERSION, 0]) + version,
    )
    # A listing whose NAME reply claims 4 GiB.
    write(
        "sftp_reply_fuzz",
        "huge_name_reply.bin",
        version + realpath + stat + handle + struct.pack(">IBI", 0xFFFFFFFF, NAME, 0) + listing,
    )
    write("sftp_reply_fuzz", "errors.bin", version + status(FX_NO_SUCH_FILE, "no such file") * 6)
    write("sftp_reply_fuzz", "long_name.bin", version + name([("n" * 2000, 0o100644)]))
    write(
        "sftp_reply_fuzz",
        "data_larger_than_asked.bin",
        version
        + realpath
        + stat
        + handle
        + status(FX_EOF)
        + status(FX_OK)
        + handle
        + sftp_packet(DATA, ssh_string(b"y" * 40000))
        + status(FX_EOF)
        + status(FX_OK),
    )


def unencrypted_openssh_key(name, public, private):
    body = (
        b"openssh-key-v1\0"
        + ssh_string("none")
        + ssh_string("none")
        + ssh_string("")
        + struct.pack(">I", 1)
        + ssh_string(public)
        + ssh_string(struct.pack(">II", 7, 7) + private)
    )
    text = base64.b64encode(body).decode()
    lines = [text[i : i + 70] for i in range(0, len(text), 70)]
    write(
        "private_key_fuzz",
        name,
        "\n".join(
            ["-----BEGIN OPENSSH PRIVATE KEY-----"]
            + lines
            + ["-----END OPENSSH PRIVATE KEY-----", ""]
        ),
    )


def private_keys():
    # An unencrypted body whose private part ends with its key type: "ssh-", a prefix of the
    # known types, not terminated.
    public = ssh_string("ssh-ed25519") + ssh_string(bytes(32))
    unencrypted_openssh_key("key_type_at_end_of_body", public, ssh_string("ssh-"))
    # The seeds' ECDSA public key with a private number of no bytes.
    ecdsa = blob("ecdsa")
    unencrypted_openssh_key(
        "ecdsa_empty_private_number", ecdsa, ecdsa + ssh_string(b"") + ssh_string("ecdsa@fuzz")
    )


def scp_headers():
    ok = b"\0"
    write("scp_header_fuzz", "file.txt", b"C0644 1234 f\n" + ok + ok)
    write(
        "scp_header_fuzz",
        "times_then_file.txt",
        b"T1700000000 0 1700000001 0\nC0600 0 f\n" + ok + ok,
    )
    write(
        "scp_header_fuzz",
        "refused.txt",
        b"\x01scp: /d/f: No such file or directory\n" + b"\x02scp: /d/g: Permission denied\n",
    )
    write("scp_header_fuzz", "folder.txt", b"D0755 0 d\n" + ok)
    write("scp_header_fuzz", "large_file.txt", b"C0644 18446744073709551615 f\n" + ok + ok)


if __name__ == "__main__":
    known_hosts()
    public_keys()
    agent_replies()
    sftp_replies()
    scp_headers()
    private_keys()
