"""Writes a header of stand-in bases for WebView2 interfaces, for the engine's tests: for each
interface named, a struct Stub<Interface> that implements every method of it and of the
interfaces it extends (not IUnknown's) with E_NOTIMPL, so that a test's stand-in only writes the methods the engine calls. The methods
are read from the SDK's WebView2.h, so the stand-ins follow the SDK the build uses.

    python3 stub_interfaces.py <WebView2.h> <output.h> <Interface>...
"""
import re
import sys


def methods(header, interface):
    """The methods of the interface and of the interfaces it extends, up to IUnknown."""
    start = re.search(r"^    %s : public (\w+)\s*\{\s*public:" % re.escape(interface), header, re.M)
    if not start:
        sys.exit("stub_interfaces: %s is no interface of the header" % interface)
    end = header.index("\n    };", start.end())
    body = re.sub(r"/\*.*?\*/", "", header[start.end():end], flags=re.S)
    found = [] if start.group(1) == "IUnknown" else methods(header, start.group(1))
    own = 0
    for declaration in re.findall(r"virtual\s+(.*?)\s*=\s*0\s*;", body, flags=re.S):
        text = " ".join(declaration.split())
        if not text.startswith("HRESULT STDMETHODCALLTYPE "):
            sys.exit("stub_interfaces: %s has a method that answers no HRESULT: %s" % (interface, text))
        found.append(text)
        own += 1
    if not own:
        sys.exit("stub_interfaces: %s has no methods in the header" % interface)
    return found


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as file:
        header = file.read()
    out = [
        "// Made by stub_interfaces.py from the SDK's WebView2.h; not to be edited.",
        "#pragma once",
        "#include <WebView2.h>",
        "namespace webview2_stubs {",
        "#pragma GCC diagnostic push",
        '#pragma GCC diagnostic ignored "-Wunused-parameter"',
    ]
    for interface in sys.argv[3:]:
        out.append("struct Stub%s : %s {" % (interface, interface))
        for method in methods(header, interface):
            out.append("    %s override { return E_NOTIMPL; }" % method)
        out.append("};")
    out += ["#pragma GCC diagnostic pop", "}  // namespace webview2_stubs", ""]
    with open(sys.argv[2], "w", encoding="utf-8") as file:
        file.write("\n".join(out))


main()
