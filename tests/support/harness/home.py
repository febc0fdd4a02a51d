"""A home of the test's own: a fresh folder with the XDG folders in it."""

import os
import shutil
import tempfile

from .checks import APP_ID


class TestHome:
    """Makes "<prefix>XXXXXX" under the temporary folder with config, data, cache, state and
    runtime in it (only the owner may enter them).

    variables are HOME and the XDG folders pointing there, for the program's environment;
    apply() makes them this process's own too (for the tools the test runs itself) and the
    home, left as a context or with restore(), puts the process's environment back as it was.
    """

    FOLDERS = {
        "XDG_CONFIG_HOME": "config",
        "XDG_DATA_HOME": "data",
        "XDG_CACHE_HOME": "cache",
        "XDG_STATE_HOME": "state",
        "XDG_RUNTIME_DIR": "runtime",
    }

    def __init__(self, prefix):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.variables = {"HOME": self.root}
        for variable, folder in self.FOLDERS.items():
            path = os.path.join(self.root, folder)
            os.makedirs(path, mode=0o700)
            self.variables[variable] = path
        self.config = self.variables["XDG_CONFIG_HOME"]
        self.data = self.variables["XDG_DATA_HOME"]
        self.cache = self.variables["XDG_CACHE_HOME"]
        self.runtime = self.variables["XDG_RUNTIME_DIR"]
        self._saved = None

    def environment(self, base=None):
        """base (the process's environment when None) with the home's variables."""
        return dict(os.environ if base is None else base, **self.variables)

    def apply(self):
        if self._saved is None:
            self._saved = {name: os.environ.get(name) for name in self.variables}
        os.environ.update(self.variables)

    def restore(self):
        if self._saved is None:
            return
        for name, value in self._saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self._saved = None

    def remove(self):
        self.restore()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.remove()

    def write_custom_server(self, origin):
        """The program's settings file, naming origin as the custom server."""
        folder = os.path.join(self.config, APP_ID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as file:
            file.write('{\n  "server": "custom",\n  "customUrl": "' + origin + '"\n}')

    def record_opened_addresses(self, schemes=("http", "https")):
        """Makes a recorder the desktop's handler of addresses of these schemes, in place of a
        browser. Returns a function that reads the addresses it was given so far, in order."""
        record = os.path.join(self.root, "opened-addresses")
        recorder = os.path.join(self.root, "record-address")
        with open(recorder, "w", encoding="utf-8") as file:
            file.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
        os.chmod(recorder, 0o755)
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications, exist_ok=True)
        types = [f"x-scheme-handler/{scheme}" for scheme in schemes]
        with open(os.path.join(applications, "address-recorder.desktop"), "w", encoding="utf-8") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                       f"Exec={recorder} %u\nMimeType={''.join(t + ';' for t in types)}\n")
        with open(os.path.join(self.config, "mimeapps.list"), "a", encoding="utf-8") as file:
            file.write("[Default Applications]\n" + "".join(f"{t}=address-recorder.desktop\n" for t in types))

        def opened():
            try:
                with open(record, encoding="utf-8") as file:
                    return file.read().splitlines()
            except FileNotFoundError:
                return []

        return opened
