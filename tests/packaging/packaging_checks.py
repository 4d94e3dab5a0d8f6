#!/usr/bin/env python3
"""Checks of what Halvora installs and packages, one command per CTest test.

  exports LIB HEADER...      the shared codec library exports exactly the functions its public
                             headers declare, under a versioned soname
  man PAGES_DIR              every manual page formats without warnings, has a NAME line that
                             lexgrog reads, and names every switch its program's help lists
  install                    `cmake --install` into a fresh scratch prefix (the fixture)
  layout                     the installed files are where the desktop and the program look,
                             and they are the files `halvora -register` writes for one user
  consumer                   an outside program builds against the installed library with its
                             CMake package and with pkg-config, and round-trips an image
  debs                       `cpack -G DEB` and `dpkg -x` of every package (the fixture)
  debs-run                   the packages' dependencies, and the programs run from the unpacked root
  lintian                    lintian reports no errors on the packages
"""
import argparse
import filecmp
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAMS = ["halvora", "quarlin", "halvora-render-server", "halvora-login-server"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command, env=None, cwd=None, expect=0, timeout=600):
    result = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True,
                            timeout=timeout)
    if expect is not None and result.returncode != expect:
        raise Failure(f"{' '.join(command)} ended with {result.returncode}, expected {expect}\n"
                      f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")
    return result


def offscreen_env(**extra):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(extra)
    return env


# --- the shared library's exported symbols --------------------------------------------------

DECLARED_FUNCTION = re.compile(r"\b(quarlin_[a-z0-9_]+)\s*\(")


def declared_functions(headers):
    names = set()
    for header in headers:
        with open(header, encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
        names.update(DECLARED_FUNCTION.findall(text))
    return names


def exports(args):
    library = os.path.realpath(args.library)
    # Lines of "value type name@version"; the version node itself is an absolute symbol.
    symbols = [line.split() for line in run(["nm", "-D", "--defined-only", library]).stdout
               .splitlines()]
    exported = {s[-1].split("@")[0] for s in symbols if len(s) == 3 and s[1] != "A"}
    declared = declared_functions(args.headers)
    check(declared, "no functions found in the public headers")
    extra = sorted(exported - declared)
    missing = sorted(declared - exported)
    check(not extra, f"{library} exports names its headers do not declare: {extra[:20]}")
    check(not missing, f"{library} does not export declared functions: {missing}")
    dynamic_section = run(["objdump", "-p", library]).stdout
    soname = re.search(r"SONAME\s+(\S+)", dynamic_section)
    check(soname and re.fullmatch(r"libquarlin\.so\.\d+", soname.group(1)),
          f"no versioned soname in {library}: {soname.group(1) if soname else 'none'}")
    print(f"{len(exported)} exported functions, soname {soname.group(1)}")


# --- manual pages ---------------------------------------------------------------------------

def help_switches(program, arguments, pattern):
    result = run([program] + arguments, env=offscreen_env())
    return sorted(set(re.findall(pattern, result.stdout + result.stderr)))


def man(args):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    pages = {}
    for name in PROGRAMS:
        path = os.path.join(args.pages, name + ".1")
        check(os.path.isfile(path), f"no manual page {path}")
        formatted = run(["man", "--warnings", "-l", "-Tutf8", path], env=env)
        check(not formatted.stderr.strip(), f"{path} formats with warnings:\n{formatted.stderr}")
        # Bold comes out as overstrike (a character, a backspace, the character again).
        text = re.sub(r".\x08", "", formatted.stdout)
        check(re.search(r"(?m)^NAME$", text) and len(text.splitlines()) > 20,
              f"{path} formats to no page:\n{text}")
        summary = run(["lexgrog", path], env=env).stdout
        check(f'"{name} - ' in summary,
              f"lexgrog reads no NAME line of {name} in {path}: {summary}")
        with open(path, encoding="utf-8") as f:
            pages[name] = f.read().replace("\\-", "-")

    # Every switch each program's help lists is described on its page.
    listed = {
        "halvora": help_switches(args.viewer, ["-help"], r"(?m)(?:^  |, )(-[a-z0-9?]+)"),
        "quarlin": help_switches(args.quarlin, ["--help"], r"(--[a-z-]+)|quarlin ([a-z]+)"),
        "halvora-render-server": help_switches(args.render_server, ["--help"], r"(--[a-z0-9-]+)"),
        "halvora-login-server": help_switches(args.login_server, ["--help"], r"(--[a-z0-9-]+)"),
    }
    for name, switches in listed.items():
        switches = sorted({s if isinstance(s, str) else next(p for p in s if p) for s in switches})
        check(len(switches) >= 3, f"too few switches read from the help of {name}: {switches}")
        absent = [s for s in switches if s not in pages[name]]
        check(not absent, f"the manual page of {name} misses {absent}")
        print(f"{name}: {len(switches)} switches, all on its page")


# --- cmake --install ------------------------------------------------------------------------

def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def install(args):
    prefix = os.path.join(args.stage, "prefix")
    fresh(prefix)
    run(["cmake", "--install", args.build, "--prefix", prefix])
    print(f"installed into {prefix}")


def register_for_one_user(viewer, home):
    data = os.path.join(home, "data")
    env = offscreen_env(HOME=home, XDG_DATA_HOME=data,
                        HALVORA_CONFIG_DIR=os.path.join(home, "config"))
    run([viewer, "-register"], env=env)
    return data


def exec_made_generic(entry, program):
    # -register names the program by its path (quoted; the scratch paths need no escapes), the
    # installed entries by its name.
    return entry.replace(f'Exec="{program}" ', "Exec=halvora ")


def layout(args):
    prefix = os.path.join(args.stage, "prefix")
    libdir = os.path.join(prefix, args.libdir)
    expected = [os.path.join(prefix, "bin", p) for p in PROGRAMS]
    expected += [os.path.join(prefix, "share/man/man1", p + ".1.gz") for p in PROGRAMS]
    desktop = {
        "share/applications/halvora.desktop": "halvora.desktop",
        "share/applications/halvora-config.desktop": "halvora-config.desktop",
        "share/mime/packages/halvora.xml": "halvora.xml",
        "share/icons/hicolor/scalable/apps/halvora.svg": "halvora.svg",
    }
    expected += [os.path.join(prefix, p) for p in desktop]
    languages = sorted(glob.glob(os.path.join(args.source, "resources", "lang_*.lng")))
    check(languages, "no language files in resources/")
    expected += [os.path.join(prefix, "share/halvora", os.path.basename(f)) for f in languages]
    expected += [os.path.join(prefix, "include", h) for h in ("quarlin.h", "quarlin_select.h")]
    expected += [os.path.join(libdir, n) for n in ("libquarlin.so", "pkgconfig/quarlin.pc",
                                                   "cmake/Quarlin/QuarlinConfig.cmake",
                                                   "cmake/Quarlin/QuarlinTargets.cmake")]
    missing = [p for p in expected if not os.path.exists(p)]
    check(not missing, f"not installed: {missing}")
    for program in PROGRAMS:
        check(os.access(os.path.join(prefix, "bin", program), os.X_OK), f"{program} not executable")
    runtime = glob.glob(os.path.join(libdir, "libquarlin.so.*"))
    check(any(re.search(r"\.so\.\d+$", r) and os.path.islink(r) for r in runtime),
          f"no soname link among {runtime}")
    real = os.path.realpath(os.path.join(libdir, "libquarlin.so"))
    check(not os.stat(real).st_mode & 0o111, f"{real} is executable; a library is only loaded")

    # The installed desktop files are the program's own, which it writes for one user.
    for installed, source in desktop.items():
        check(filecmp.cmp(os.path.join(prefix, installed), os.path.join(args.source, "resources",
                                                                         source), shallow=False),
              f"{installed} differs from resources/{source}")
    viewer = os.path.join(prefix, "bin", "halvora")
    with tempfile.TemporaryDirectory() as home:
        data = register_for_one_user(viewer, home)
        for installed in desktop:
            written_path = os.path.join(data, installed.split("/", 1)[1])
            check(os.path.isfile(written_path), f"-register wrote no {written_path}")
            with open(written_path, encoding="utf-8") as f:
                written = f.read()
            with open(os.path.join(prefix, installed), encoding="utf-8") as f:
                packaged = f.read()
            if installed.endswith(".desktop"):
                check(f'Exec="{viewer}" ' in written, f"{written_path} does not start {viewer}")
                written = exec_made_generic(written, viewer)
            check(written == packaged, f"-register wrote another {installed}:\n{written}")

    if shutil.which("desktop-file-validate"):
        for entry in ("halvora.desktop", "halvora-config.desktop"):
            result = run(["desktop-file-validate",
                          os.path.join(prefix, "share/applications", entry)])
            check(not result.stdout.strip(), f"{entry}: {result.stdout}")

    # The MIME database takes both types: options files by name, message files by their root.
    with tempfile.TemporaryDirectory() as scratch:
        mime = os.path.join(scratch, "mime")
        shutil.copytree(os.path.join(prefix, "share/mime"), mime)
        run(["update-mime-database", mime])
        with open(os.path.join(mime, "globs2"), encoding="utf-8") as f:
            check("application/x-halvora-config:*.qrd" in f.read(), "no *.qrd pattern")
        with open(os.path.join(mime, "XMLnamespaces"), encoding="utf-8") as f:
            check(re.search(r"halvora-msg application/x-halvora-message", f.read()),
                  "no root element for message files")

    # The installed viewer finds its language files in the data folder beside its bin folder.
    with tempfile.TemporaryDirectory() as home:
        message = os.path.join(home, "launch.xml")
        with open(message, "w", encoding="utf-8") as f:
            f.write("<halvora-msg/>\n")
        env = offscreen_env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                            XDG_DATA_DIRS=os.path.join(home, "none"),
                            HALVORA_CONFIG_DIR=os.path.join(home, "config"),
                            XDG_RUNTIME_DIR=home, HALVORA_DEBUG_OUTPUT="1")
        result = run([viewer, "-language", "1031", message], env=env, expect=None)
        loaded = os.path.join(prefix, "share", "halvora", "lang_7.lng")
        check("Loaded: " + loaded in result.stdout + result.stderr,
              f"the installed viewer did not load {loaded}:\n{result.stdout}\n{result.stderr}")
    print(f"{len(expected)} files in place; the desktop files are those -register writes")


# --- a program outside the tree -------------------------------------------------------------

def consumer(args):
    prefix = os.path.join(args.stage, "prefix")
    build = os.path.join(args.stage, "consumer")
    fresh(build)
    flags = args.cflags or ""
    run(["cmake", "-S", args.example, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
         f"-DCMAKE_C_COMPILER={args.cc}", f"-DCMAKE_C_FLAGS={flags}",
         f"-DCMAKE_EXE_LINKER_FLAGS={flags}", f"-DCMAKE_PREFIX_PATH={prefix}"])
    run(["cmake", "--build", build])
    program = os.path.join(build, "quarlin-consumer")
    linked = run(["ldd", program]).stdout
    library = re.search(r"libquarlin\.so\.\d+ => (\S+)", linked)
    check(library and os.path.realpath(library.group(1)).startswith(os.path.realpath(prefix)),
          f"the consumer does not load the installed library:\n{linked}")
    print(run([program]).stdout.strip())

    # The same program built with the compiler and pkg-config alone.
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, args.libdir, "pkgconfig"))
    found = run(["pkg-config", "--cflags", "--libs", "quarlin"], env=env).stdout.split()
    plain = os.path.join(build, "quarlin-consumer-pkg-config")
    run([args.cc] + flags.split() + [os.path.join(args.example, "main.c"), "-o", plain] + found)
    env["LD_LIBRARY_PATH"] = os.path.join(prefix, args.libdir)
    output = run([plain], env=env).stdout.strip()
    check("decoded unchanged" in output, f"unexpected output: {output}")
    print(output)


# --- Debian packages ------------------------------------------------------------------------

def package_files(stage):
    return sorted(glob.glob(os.path.join(stage, "debs", "*.deb")))


def debs(args):
    out = os.path.join(args.stage, "debs")
    root = os.path.join(args.stage, "root")
    fresh(out)
    fresh(root)
    run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B",
         out], cwd=args.build, timeout=1200)
    packages = package_files(args.stage)
    check(packages, f"cpack made no package in {out}")
    for package in packages:
        run(["dpkg", "-x", package, root])
        print(os.path.basename(package))


def field(package, name):
    return run(["dpkg-deb", "-f", package, name]).stdout.strip()


def debs_run(args):
    packages = {field(p, "Package"): p for p in package_files(args.stage)}
    library = [n for n in packages if re.fullmatch(r"libquarlin\d+", n)]
    check(set(packages) == {"halvora", "libquarlin-dev"} | set(library) and len(library) == 1,
          f"packages made: {sorted(packages)}")
    library = library[0]
    version = field(packages["halvora"], "Version")

    # Run-time dependencies as dpkg-shlibdeps found them, and the package links among ours.
    halvora = field(packages["halvora"], "Depends")
    for needed in ("libc6", "libqt6widgets6", "libssl3", "libsasl2-2", "libqt6svg6"):
        check(re.search(rf"\b{re.escape(needed)}\b", halvora),
              f"halvora does not depend on {needed}: {halvora}")
    codec = field(packages[library], "Depends")
    for needed in ("libc6", "libstdc++6", "libjpeg62-turbo", "libbz2-1.0", "liblzo2-2"):
        check(re.search(rf"\b{re.escape(needed)}\b", codec),
              f"{library} does not depend on {needed}: {codec}")
    check(not re.search(r"libqt6|libssl", codec),
          f"{library} depends on more than it links: {codec}")
    development = field(packages["libquarlin-dev"], "Depends")
    check(f"{library} (= {version})" in development,
          f"libquarlin-dev does not depend on {library} (= {version}): {development}")
    shlibs = run(["dpkg-deb", "--info", packages[library], "shlibs"]).stdout
    check(re.search(rf"libquarlin \d+ {library}", shlibs), f"no shlibs entry: {shlibs}")

    # The programs run from the unpacked packages.
    root = os.path.join(args.stage, "root")
    env = offscreen_env(LD_LIBRARY_PATH=os.path.join(root, "usr", args.libdir))
    usage = run([os.path.join(root, "usr/bin/halvora"), "-help"], env=env).stdout
    check("Usage: halvora" in usage and "-register" in usage, f"halvora -help printed:\n{usage}")
    quarlin = os.path.join(root, "usr/bin/quarlin")
    with tempfile.TemporaryDirectory() as scratch:
        picture = os.path.join(scratch, "picture.pgm")
        with open(picture, "wb") as f:
            f.write(b"P5\n16 8\n255\n" + bytes((x * 16 + y) % 256 for y in range(8)
                                                for x in range(16)))
        stream = os.path.join(scratch, "picture.qrl")
        run([quarlin, "encode", "--codec", "0x80", picture, stream], env=env)
        info = run([quarlin, "info", stream], env=env).stdout
        check("codec: 0x00000080 (LOCO)" in info and "size: 16 x 8" in info,
              f"quarlin info printed:\n{info}")
    print(f"{', '.join(sorted(packages))} {version}: dependencies found, programs run")


def lintian(args):
    packages = package_files(args.stage)
    check(packages, "no packages")
    result = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0"] + packages,
                 expect=None, timeout=900)
    print(result.stdout)
    check(result.returncode == 0, f"lintian found errors:\n{result.stdout}\n{result.stderr}")
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    check(not errors, "lintian errors:\n" + "\n".join(errors))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("exports")
    p.add_argument("library")
    p.add_argument("headers", nargs="+")
    p = sub.add_parser("man")
    p.add_argument("pages")
    for name in ("viewer", "quarlin", "render-server", "login-server"):
        p.add_argument("--" + name, required=True)
    for name in ("install", "layout", "consumer", "debs", "debs-run", "lintian"):
        p = sub.add_parser(name)
        p.add_argument("--stage", required=True)
        p.add_argument("--build")
        p.add_argument("--source")
        p.add_argument("--libdir")
        p.add_argument("--example")
        p.add_argument("--cc")
        p.add_argument("--cflags")
    args = parser.parse_args()
    command = {"exports": exports, "man": man, "install": install, "layout": layout,
               "consumer": consumer, "debs": debs, "debs-run": debs_run, "lintian": lintian}
    try:
        command[args.command](args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
