"""The platforms the library is built for, and where the package keeps each one's library:
platforms/<name>/<file> inside the package. Standard library only and free of the library, so
the build backend reads the same table."""

from __future__ import annotations

import os
from typing import Dict, Optional, Tuple

LIBRARY_STEM = 'tarnwick-libssh2-sftp-client-transfer'
PLATFORMS_FOLDER = 'platforms'

# (platform.system(), platform.machine() lower-cased) -> the build's name of the platform.
_PLATFORM_NAMES: Dict[Tuple[str, str], str] = {
    ('Linux', 'x86_64'): 'linux-x86_64',
    ('Linux', 'amd64'): 'linux-x86_64',
    ('Linux', 'aarch64'): 'linux-arm64',
    ('Linux', 'arm64'): 'linux-arm64',
    ('Windows', 'amd64'): 'windows-x64',
    ('Windows', 'x86_64'): 'windows-x64',
}
LIBRARY_FILES: Dict[str, str] = {
    'linux-x86_64': LIBRARY_STEM + '.so',
    'linux-arm64': LIBRARY_STEM + '.so',
    'windows-x64': LIBRARY_STEM + '.dll',
}
# The wheel's platform tag for each, as pip on that platform expects it.
WHEEL_TAGS: Dict[str, str] = {
    'linux-x86_64': 'linux_x86_64',
    'linux-arm64': 'linux_aarch64',
    'windows-x64': 'win_amd64',
}


def platform_name(system: str, machine: str) -> Optional[str]:
    """The build's name of a platform as the platform module names it; None when the library is
    not built for it."""
    return _PLATFORM_NAMES.get((system, machine.lower()))


def unsupported_message(system: str, machine: str) -> str:
    return 'tarnwick-sftp has no library for this platform (%s %s): it is built for %s' % (
        system,
        machine,
        ', '.join(LIBRARY_FILES),
    )


def library_path(package_folder: str, name: str) -> str:
    """Where the package keeps the library of the platform called name."""
    return os.path.join(package_folder, PLATFORMS_FOLDER, name, LIBRARY_FILES[name])
