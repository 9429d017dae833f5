#!/usr/bin/env python3
"""Writes the message list of docs/reference.md from the message catalogue the build writes
(tarnwick-sftp-messages.json beside the library), between its two marker lines; --check only
fails, naming the file, when the list is not what the catalogue gives. Either way it fails when a
message of the catalogue is not also quoted where the reference describes its function (with its
values as <names> or as examples), so a reworded message cannot leave the old words there.

    scripts/messages-reference.py CATALOGUE.json [--check]
"""

import json
import os
import re
import sys

REFERENCE = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), os.pardir, 'docs', 'reference.md'
)
BEGIN = '<!-- messages: written by scripts/messages-reference.py from the catalogue -->'
END = '<!-- messages: end -->'


def shown(message):
    """The message as the reference shows it, each value as <its name>."""
    text = message['pieces'][0]
    for argument, piece in zip(message['arguments'], message['pieces'][1:]):
        text += '<%s>' % argument['name'] + piece
    return text


def message_list(catalogue):
    sources = {'none': '', 'server_status': 'server status', 'system_error': 'system error'}
    lines = ['| Message | Kind | Reason |', '|---|---|---|']
    lines += [
        '| `%s` | %s | %s |'
        % (shown(message), message['kind'], sources[message.get('detail', 'none')])
        for message in catalogue['messages']
    ]
    return '\n'.join(lines)


def undescribed(catalogue, text):
    """The messages no `quoted` text of the reference outside the list is an instance of."""
    described = re.sub(r'```.*?```', '', text.split(BEGIN)[0], flags=re.S)
    quoted = re.findall(r'`([^`]+)`', described)
    missing = []
    for message in catalogue['messages']:
        pattern = re.compile(
            re.escape(message['pieces'][0])
            + ''.join('.+' + re.escape(piece) for piece in message['pieces'][1:])
        )
        if not any(pattern.fullmatch(quote) for quote in quoted):
            missing.append(message['format'])
    return missing


def main(arguments):
    if len(arguments) not in (1, 2) or arguments[1:] not in ([], ['--check']):
        sys.exit(__doc__)
    with open(arguments[0], encoding='utf-8') as f:
        catalogue = json.load(f)
    with open(REFERENCE, encoding='utf-8') as f:
        text = f.read()
    before, rest = text.split(BEGIN + '\n', 1)
    _, after = rest.split(END, 1)
    written = before + BEGIN + '\n' + message_list(catalogue) + '\n' + END + after
    missing = undescribed(catalogue, text)
    if missing:
        sys.exit(
            'docs/reference.md describes no function that leaves these messages:\n  '
            + '\n  '.join(missing)
        )
    if arguments[1:] == ['--check']:
        if written != text:
            sys.exit(
                'docs/reference.md: the message list is not the catalogue\'s '
                '(scripts/messages-reference.py %s writes it)' % arguments[0]
            )
        return
    with open(REFERENCE, 'w', encoding='utf-8') as f:
        f.write(written)


if __name__ == '__main__':
    main(sys.argv[1:])
