#!/usr/bin/env python3
"""What an installed demopack brings besides the program: the manual page, the bash
completion and the install tree, each checked against the program itself.

    install_test.py CASE...      (unittest names: Manual, BashCompletion, ...)

Environment: DEMOPACK (the built program), DEMOPACK_SOURCE (the source tree),
DEMOPACK_BUILD (its build tree), DEMOPACK_MODULE_DIR (where in a prefix the video
encoder module is installed). A case whose tool is missing (man, zsh) is skipped;
the whole run then exits 77 when nothing else ran, which CTest reports as skipped.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = os.environ.get("DEMOPACK", "")
SOURCE = os.environ.get("DEMOPACK_SOURCE", "")
BUILD = os.environ.get("DEMOPACK_BUILD", "")
MODULE_DIR = os.environ.get("DEMOPACK_MODULE_DIR", "")  # the module's folder in a prefix
MANUAL = os.path.join(SOURCE, "docs", "man", "demopack.1")
BASH_COMPLETION = os.path.join(SOURCE, "completions", "demopack.bash")
ZSH_COMPLETION = os.path.join(SOURCE, "completions", "_demopack")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


def help_of(words):
    out = run([PROGRAM, *words, "--help"])
    assert out.returncode == 0, f"demopack {' '.join(words)} --help: {out.stderr}"
    return out.stdout


def section(text, title):
    """The lines of a help text's section ("Options:", "Subcommands:") until a blank."""
    lines, inside = [], False
    for line in text.splitlines():
        if line == title:
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            lines.append(line)
    return lines


def options_in_help(text):
    """Every option name an Options: section lists ("-h,--help" gives both)."""
    names = set()
    for line in section(text, "Options:"):
        m = re.match(r"^ +(-[-\w,]+)", line)
        if m:
            names.update(n for n in m.group(1).split(",") if n)
    return names


def commands():
    """Every command path, from the help's Subcommands: sections, the root first."""
    paths, todo = [], [[]]
    while todo:
        words = todo.pop(0)
        paths.append(words)
        for name in subcommands_in_help(help_of(words)):
            todo.append(words + [name])
    return paths


def subcommands_in_help(text):
    """The command names a help's Subcommands: section lists."""
    names = []
    for line in section(text, "Subcommands:"):
        m = re.match(r"^  (\w[\w-]*)\s", line)
        if m:
            names.append(m.group(1))
    return names


def roff_text(line):
    """A roff source line as it reads: no font changes, no macros, plain hyphens."""
    line = re.sub(r"^\.(B|I|BR|RB|BI|IB|IR|RI|SM|SB)\s+", "", line)
    line = re.sub(r"\\f(\[[A-Z]*\]|[BIRP])", "", line)
    line = line.replace("\\-", "-").replace("\\e", "\\").replace('"', "")
    return line


def manual_tags():
    """The tags of the manual's .TP paragraphs, as text, with their section."""
    with open(MANUAL, encoding="utf-8") as f:
        lines = f.read().splitlines()
    tags, current = [], ""
    for i, line in enumerate(lines):
        if line.startswith(".SH "):
            current = line[4:].strip('"')
        if line == ".TP" and i + 1 < len(lines):
            tags.append((current, roff_text(lines[i + 1])))
    return tags


class Manual(unittest.TestCase):
    """The manual page lists what the program's --help lists, and nothing it does not."""

    def test_every_option_of_every_command_has_its_paragraph(self):
        documented = set()
        for where, tag in manual_tags():
            if where == "OPTIONS":
                documented.update(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", tag))
        listed = {}
        for words in commands():
            for name in options_in_help(help_of(words)):
                listed.setdefault(name, " ".join(["demopack", *words]))
        missing = sorted(f"{name} (from {cmd} --help)" for name, cmd in listed.items()
                         if name not in documented)
        self.assertEqual(missing, [], "options --help lists but the manual page does not")
        stale = sorted(documented - set(listed))
        self.assertEqual(stale, [], "options in the manual page that no --help lists")

    def test_every_command_has_its_paragraph(self):
        tags = " | ".join(tag for where, tag in manual_tags() if where == "COMMANDS")
        for words in commands()[1:]:
            with self.subTest(command=" ".join(words)):
                self.assertIn(" ".join(words), tags)

    def test_every_window_key_of_run_help_is_in_keys(self):
        keys_text = " | ".join(tag for where, tag in manual_tags() if where == "KEYS")
        lines = help_of(["run"]).splitlines()
        start = next(i for i, l in enumerate(lines) if l.startswith("Keys in the window") or
                     l.endswith("Keys in the window:"))
        labels = []
        for line in lines[start + 1:]:
            m = re.match(r"^  (\S.*?)\s{2,}\S", line)
            if not m:
                break
            labels += [k.strip() for k in m.group(1).split(", ")]
        self.assertGreater(len(labels), 5)
        for label in labels:
            with self.subTest(key=label):
                self.assertIn(label, keys_text)

    def test_exit_statuses_and_environment_are_there(self):
        tags = manual_tags()
        statuses = {tag for where, tag in tags if where == "EXIT STATUS"}
        self.assertEqual(statuses, {"0", "1", "2", "4", "130"})
        environment = " ".join(tag for where, tag in tags if where == "ENVIRONMENT")
        for name in ("ORPHEA", "DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER"):
            self.assertIn(name, environment)

    def test_programs_of_list_each_have_a_paragraph(self):
        tags = {tag.split()[0] for where, tag in manual_tags() if where == "PROGRAMS"}
        names = {line.split()[0] for line in run([PROGRAM, "list"]).stdout.splitlines()}
        self.assertEqual(names - tags, set())


@unittest.skipUnless(shutil.which("man"), "man-db is not installed")
class ManualWarnings(unittest.TestCase):
    def test_man_reads_it_without_a_warning(self):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        out = run(["man", "--warnings", "-E", "UTF-8", "-l", MANUAL], env=env,
                  stdin=subprocess.DEVNULL)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stderr, "")
        self.assertIn("demopack", out.stdout)


class BashCompletion(unittest.TestCase):
    """The completion sourced into a plain bash, asked for a table of command lines."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="demopack completion ")
        for name in ("song.MOD", "tune.xm", "notes.txt", "clip.mp4", "old.webm", "shot.png",
                     "sound.wav", "GO.BAT", "clip.mp4.manifest.json"):
            open(os.path.join(cls.folder, name), "w").close()
        os.mkdir(os.path.join(cls.folder, "disk"))
        os.mkdir(os.path.join(cls.folder, "dump"))
        os.mkdir(os.path.join(cls.folder, "my disk"))
        open(os.path.join(cls.folder, "my song (2).xm"), "w").close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def complete(self, words):
        """COMPREPLY for COMP_WORDS = demopack WORDS (the last one being completed)."""
        quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in [PROGRAM, *words])
        script = (f"source '{BASH_COMPLETION}'\n"
                  f"COMP_WORDS=({quoted}); COMP_CWORD={len(words)}\n"
                  "_demopack; printf '%s\\n' \"${COMPREPLY[@]}\"")
        out = run(["bash", "--norc", "--noprofile", "-c", script], cwd=self.folder)
        self.assertEqual(out.stderr, "")
        return [w for w in out.stdout.splitlines() if w]

    def test_a_table_of_command_lines(self):
        # words (as bash splits them: "=" is a word break), what must be offered, what
        # must not.
        cases = [
            ([""], {"run", "record", "verify", "list", "module", "drive"}, {"--help"}),
            (["verify", ""], {"clip.mp4.manifest.json", "disk/"}, {"clip.mp4", "notes.txt"}),
            (["verify", "clip.mp4.manifest.json", ""], set(), {"clip.mp4.manifest.json"}),
            (["re"], {"record"}, {"run"}),
            (["--v"], {"--version"}, set()),
            (["module", ""], {"pack", "unpack"}, set()),
            (["drive", ""], {"export"}, set()),
            (["drive", "export", ""], {"disk/", "dump/"}, {"notes.txt"}),
            (["run", "--he"], {"--help", "--headless"}, {"--version"}),
            (["run", "--no"], {"--no-gus"}, set()),
            (["record", "out.mp4", "--pix"], {"--pixel-format"}, {"--headless"}),
            (["run", "--pix"], set(), {"--pixel-format"}),
            (["run", "rec"], {"RECFILL"}, {"record"}),
            (["run", "--headless", "LOG"], {"LOGOSHOW"}, set()),
            (["run", "g"], {"GLOWTYPE", "GO.BAT"}, {"notes.txt"}),
            (["run", "--tune", ""], {"song.MOD", "tune.xm", "disk/"}, {"notes.txt", "clip.mp4"}),
            (["run", "--tune", "s"], {"song.MOD"}, {"sound.wav"}),
            (["run", "--wav", ""], {"sound.wav"}, {"song.MOD"}),
            (["record", "x.mp4", "--screenshot", ""], {"shot.png"}, {"clip.mp4"}),
            (["run", "--gus", "2"], {"210", "220", "270"}, set()),
            (["run", "--drive", ""], {"C=", "E="}, set()),
            (["run", "--drive", "E", "="], {"disk/", "dump/"}, {"song.MOD", "E=disk/"}),
            (["run", "--drive", "E", "=", ""], {"disk/", "dump/"}, {"song.MOD"}),
            (["run", "--drive", "E", "=", "di"], {"disk/"}, {"dump/"}),
            (["run", "--drive", "E=di"], {"E=disk/"}, {"disk/"}),  # "=" not a word break
            (["run", "--drive", "E", "=", "disk", "HYP"], {"HYPZOOM"}, set()),
            (["record", ""], {"clip.mp4", "old.webm", "shot.png", "disk/"},
             {"notes.txt", "song.MOD"}),
            (["record", "out.mkv", ""], {"HYPZOOM", "BRIO", "GO.BAT"}, {"clip.mp4"}),
            (["record", "--size", "1600x1200", "out.mkv", "L"], {"LOGOSHOW"}, set()),
            (["record", "o.mp4", "--pixel-format", ""], {"yuv420p", "yuv444p"}, set()),
            (["record", "o.webm", "--jobs", ""], {"1", "2", "4", "8"}, {"HYPZOOM"}),
            (["record", "o.mp4", "--frame", ""], set(), {"LOGOSHOW", "clip.mp4"}),
            (["module", "pack", ""], {"notes.txt", "song.MOD"}, set()),
            (["run", "--", "--"], set(), {"--help"}),
            # Names with blanks come escaped, as they must be typed; a name half typed
            # with its escapes or after a quote goes on.
            (["run", "--tune", "my"], {"my\\ song\\ \\(2\\).xm", "my\\ disk/"}, {"my song (2).xm"}),
            (["run", "--tune", "my\\ s"], {"my\\ song\\ \\(2\\).xm"}, {"my\\ disk/"}),
            (["run", "--tune", '"my s'], {"my song (2).xm"}, set()),
            (["drive", "export", "my"], {"my\\ disk/"}, set()),
            (["run", "--drive", "E", "=", "my"], {"my\\ disk/"}, set()),
        ]
        for words, offered, refused in cases:
            with self.subTest(line=" ".join(words)):
                got = set(self.complete(words))
                self.assertEqual(offered - got, set(), f"missing from {sorted(got)}")
                self.assertEqual(refused & got, set(), f"offered by mistake")

    def test_the_commands_are_those_of_the_parser(self):
        for words in commands():
            subcommands = set(subcommands_in_help(help_of(words)))
            if not subcommands:
                continue
            with self.subTest(command=" ".join(words)):
                self.assertEqual(set(self.complete(words + [""])), subcommands)

    def test_every_option_of_every_command_is_offered(self):
        for words in commands():
            expected = {n for n in options_in_help(help_of(words)) if n.startswith("--")}
            with self.subTest(command=" ".join(words)):
                self.assertEqual(set(self.complete(words + ["--"])), expected)

    def test_the_program_names_are_those_of_list(self):
        names = {line.split()[0] for line in run([PROGRAM, "list"]).stdout.splitlines()}
        self.assertEqual(set(self.complete(["run", ""])) - {"GO.BAT", "disk/", "dump/", "my\\ disk/"},
                         names)

    def test_it_registers_for_demopack(self):
        out = run(["bash", "--norc", "--noprofile", "-c",
                   f"source '{BASH_COMPLETION}'; complete -p demopack"])
        self.assertEqual(out.stdout.strip(), "complete -F _demopack demopack")


@unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
class ZshCompletion(unittest.TestCase):
    """The zsh completion in an interactive zsh (a pseudo-terminal), a Tab after a
    table of partial command lines."""

    def test_it_parses(self):
        out = run(["zsh", "-n", ZSH_COMPLETION])
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_a_table_of_command_lines(self):
        with tempfile.TemporaryDirectory(prefix="demopack zsh ") as folder:
            for name in ("song.MOD", "notes.txt", "clip.mp4", "GO.BAT", "clip.mp4.manifest.json"):
                open(os.path.join(folder, name), "w").close()
            os.mkdir(os.path.join(folder, "disk"))
            # The line typed, words the terminal must show after the Tab, words it must not.
            cases = [
                ("demopack ", set(subcommands_in_help(help_of([]))), set()),
                ("demopack verify ", {"clip.mp4.manifest.json", "disk/"}, {"notes.txt"}),
                ("demopack run --he", {"--headless", "--help"}, set()),
                ("demopack run rec", {"RECFILL"}, {"record"}),
                ("demopack run --tune ", {"song.MOD", "disk/"}, {"notes.txt", "clip.mp4"}),
                ("demopack record ", {"clip.mp4", "disk/"}, {"notes.txt"}),
                # (a common prefix is inserted first, the list comes when there is none)
                ("demopack record x.mp4 --pixel-format yuv4", {"yuv420p", "yuv444p"}, set()),
                ("demopack record x.mp4 --jobs ", {"1", "2", "4", "8"}, {"HYPZOOM"}),
                ("demopack run --drive E=", {"E=disk/"}, set()),
                ("demopack module ", {"pack", "unpack"}, set()),
            ]
            script = os.path.join(os.path.dirname(__file__), "zsh_complete.zsh")
            for line, shown, hidden in cases:
                with self.subTest(line=line):
                    out = run(["zsh", "-f", script, os.path.dirname(ZSH_COMPLETION),
                               os.path.dirname(PROGRAM), folder, line])
                    # The words on the terminal, without its escapes; the line typed
                    # comes back first ("d\bdemopack ..."), the completion after it.
                    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", out.stdout)
                    text = text.split("\b", 1)[-1]
                    words = set(text.split())
                    found = {w for w in shown if any(x.endswith(w) for x in words)}
                    self.assertEqual(shown - found, set(), repr(text))
                    self.assertEqual(hidden & words, set(), repr(text))


def readme_examples():
    """The demopack command lines of the README's code blocks, in order."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        lines, inside = [], False
        for line in f.read().splitlines():
            if line.startswith("```"):
                inside = not inside
            elif inside and line.startswith("demopack "):
                lines.append(line)
    return lines


def manual_examples():
    """The command lines of the manual's EXAMPLES section, as a shell would be given them."""
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    section_text = text.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
    lines = []
    for line in section_text.splitlines():
        if line.startswith("demopack "):
            line = line.replace("\\(ti", "~").replace("\\-", "-").replace("\\e", "\\")
            lines.append(line)
    return lines


class Examples(unittest.TestCase):
    """Every example of the README, of the manual page and of each --help runs as written,
    in a folder of its own whose home holds the files they name (a tune in ~/mods,
    song.mod, disk/MINE.BAT), with two
    changes that keep them small on any machine: a run that would open a window runs
    --headless, and a video records its first second at 320x240 (--to 70, and --size
    unless it is lossless or gives one). Each ends with status 0."""

    def adapted(self, line):
        return " && ".join(self.adapted_one(part) for part in line.split(" && "))

    def adapted_one(self, line):
        words = line.split("#", 1)[0].rstrip()
        if words.startswith("demopack run") and "--headless" not in words:
            words = words.replace("demopack run", "demopack run --headless", 1)
        video = re.match(r"demopack record \S+\.(mp4|mkv|webm|nut)\b", words)
        if video and "--size" not in words and "--lossless" not in words:
            words += " --size 320x240"
        return words

    def run_all(self, examples, least=6):
        self.assertGreaterEqual(len(examples), least)
        with tempfile.TemporaryDirectory(prefix="demopack examples ") as folder:
            drive = os.path.join(folder, "drive")
            self.assertEqual(run([PROGRAM, "drive", "export", drive]).returncode, 0)
            tune = os.path.join(drive, "TUNES", "DEMO.MOD")
            os.makedirs(os.path.join(folder, "mods"))
            shutil.copy(tune, os.path.join(folder, "mods", "my song.xm"))
            shutil.copy(tune, os.path.join(folder, "song.mod"))
            for name in ("song.mod", "song.xm"):
                shutil.copy(tune, os.path.join(folder, "mods", name))
            os.makedirs(os.path.join(folder, "disk"))
            with open(os.path.join(folder, "disk", "MINE.BAT"), "w") as batch:
                batch.write("ECHO mine\r\n")
            env = dict(os.environ, HOME=folder, PATH=os.path.dirname(PROGRAM) + os.pathsep +
                       os.environ.get("PATH", ""))
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
                env.pop(name, None)
            if any("shared/" in line for line in examples):
                os.makedirs(os.path.join(folder, "shared"))
                made = run(["bash", "--norc", "--noprofile", "-c", "demopack record shared/demo.mp4 "
                            "--manifest --size 320x240 --tune ~/mods/song.mod"], cwd=folder, env=env)
                self.assertEqual(made.returncode, 0, made.stderr)
            for line in examples:
                command = self.adapted(line)
                with self.subTest(example=line):
                    out = run(["bash", "--norc", "--noprofile", "-c", command], cwd=folder, env=env)
                    self.assertEqual(out.returncode, 0, f"{command}: {out.stderr}")

    def test_the_readmes_examples_run(self):
        self.run_all(readme_examples())

    def test_the_manuals_examples_run(self):
        self.run_all(manual_examples())

    def test_the_helps_examples_run(self):
        for words in commands():
            lines = [line.strip() for line in help_of(words).splitlines()]
            examples = []
            for i, line in enumerate(lines):
                if line in ("Example:", "Examples:"):
                    for example in lines[i + 1:]:
                        if not example.startswith("demopack "):
                            break
                        # "demopack run    the package: ..." : the command, then what it does.
                        examples.append(re.split(r"\s{2,}", example)[0])
            if examples:
                with self.subTest(command=" ".join(words)):
                    self.run_all(examples, least=1)


class Version(unittest.TestCase):
    """cmake/VersionFiles.cmake on a small repository of its own, commit by commit."""

    def files(self, tree, out):
        result = run(["cmake", "-DPROJECT_VERSION=0.1.0", f"-DSOURCE_DIR={tree}",
                      f"-DOUT_DIR={out}", f"-DGIT={shutil.which('git') or ''}",
                      "-P", os.path.join(SOURCE, "cmake", "VersionFiles.cmake")])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, "version.txt")) as f:
            text = f.read()
        with open(os.path.join(out, "version.h")) as f:
            self.assertIn(f'#define DEMOPACK_VERSION "{text.strip()}"\n', f.read())
        return text.strip()

    @unittest.skipUnless(shutil.which("git"), "git is not installed")
    def test_the_version_names_the_commit_the_tag_and_changes(self):
        with tempfile.TemporaryDirectory(prefix="demopack version ") as top:
            tree, out = os.path.join(top, "tree"), os.path.join(top, "out")
            os.mkdir(tree)
            self.assertEqual(self.files(tree, out), "0.1.0")  # not a checkout

            def git(*args):
                env = dict(os.environ, GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@b",
                           GIT_COMMITTER_NAME="a", GIT_COMMITTER_EMAIL="a@b")
                result = run(["git", "-C", tree, *args], env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                return result.stdout.strip()

            def commit(text):
                with open(os.path.join(tree, "file"), "w") as f:
                    f.write(text)
                git("add", "file")
                git("commit", "-q", "-m", text)
                return git("rev-parse", "--short=7", "HEAD")

            git("init", "-q")
            first = commit("one")
            self.assertEqual(self.files(tree, out), f"0.1.0+git.{first}")
            with open(os.path.join(tree, "file"), "w") as f:
                f.write("changed")
            self.assertEqual(self.files(tree, out), f"0.1.0+git.{first}.dirty")
            git("checkout", "-q", "file")
            git("tag", "v0.1.0")
            self.assertEqual(self.files(tree, out), "0.1.0")
            second = commit("two")
            self.assertEqual(self.files(tree, out), f"0.1.0+1.g{second}")

            # The same version leaves the files as they were, so nothing recompiles.
            header = os.path.join(out, "version.h")
            os.utime(header, (1, 1))
            self.files(tree, out)
            self.assertEqual(os.stat(header).st_mtime, 1)

    def test_the_program_says_the_version_of_its_build(self):
        with open(os.path.join(BUILD, "generated", "version", "version.txt")) as f:
            expected = "demopack " + f.read()
        self.assertEqual(run([PROGRAM, "--version"]).stdout, expected)
        self.assertRegex(expected, r"^demopack \d+\.\d+\.\d+")


class InstallTree(unittest.TestCase):
    """cmake --install into a fresh prefix: exactly the files it should hold, and a
    program there that runs from anywhere."""

    def test_install_holds_exactly_the_program_its_page_completions_and_docs(self):
        with tempfile.TemporaryDirectory(prefix="demopack install ") as top:
            prefix = os.path.join(top, "a prefix")
            out = run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "runtime"])
            self.assertEqual(out.returncode, 0, out.stderr)
            found = set()
            for folder, _, files in os.walk(prefix):
                for f in files:
                    found.add(os.path.relpath(os.path.join(folder, f), prefix))
            expected = {"bin/demopack", "share/man/man1/demopack.1.gz",
                        "share/bash-completion/completions/demopack",
                        "share/zsh/vendor-completions/_demopack",
                        "share/doc/demopack/README.md",
                        os.path.join(MODULE_DIR, "demopack-video.so")}
            docs = os.path.join(SOURCE, "docs")
            for folder, _, files in os.walk(docs):
                if os.path.relpath(folder, docs).startswith("man"):
                    continue
                for f in files:
                    if f.endswith((".md", ".png")):
                        rel = os.path.relpath(os.path.join(folder, f), docs)
                        expected.add(os.path.join("share/doc/demopack/docs", rel))
            self.assertEqual(found, expected)

            installed = os.path.join(prefix, "bin", "demopack")
            # What the program holds besides its debug information (which names the
            # sources, and is never read): no path of either tree.
            stripped = os.path.join(top, "stripped")
            out = run(["strip", "--strip-debug", "-o", stripped, installed])
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(stripped, "rb") as f:
                binary = f.read()
            # (A sanitizer build names its sources for its reports; the package is
            # never one.)
            if b"__asan_init" not in binary and b"__tsan_init" not in binary:
                for tree in (SOURCE, BUILD):
                    self.assertFalse(os.path.realpath(tree).encode() in binary,
                                     f"the program names {tree}")
            libs = run(["ldd", installed]).stdout
            self.assertNotIn(os.path.realpath(BUILD), libs)

            work = os.path.join(top, "elsewhere")
            os.mkdir(work)
            env = {"PATH": "/usr/bin:/bin", "HOME": work, "LC_ALL": "C.UTF-8"}
            version = run([installed, "--version"], cwd=work, env=env)
            with open(os.path.join(BUILD, "generated", "version", "version.txt")) as f:
                self.assertEqual(version.stdout, "demopack " + f.read())
            picture = run([installed, "record", "one.png", "LOGOSHOW"], cwd=work, env=env)
            self.assertEqual(picture.returncode, 0, picture.stderr)
            with open(os.path.join(work, "one.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            # A video, through the video encoder module installed in the prefix.
            video = run([installed, "record", "clip.mp4", "--size", "320x240", "--to", "5",
                         "HYPZOOM"], cwd=work, env=env)
            self.assertEqual(video.returncode, 0, video.stderr)
            with open(os.path.join(work, "clip.mp4"), "rb") as f:
                self.assertEqual(f.read(8)[4:], b"ftyp")
            if shutil.which("man"):
                page = run(["man", "-P", "cat", "-l",
                            os.path.join(prefix, "share/man/man1/demopack.1.gz")],
                           env=dict(env, MANWIDTH="80"), stdin=subprocess.DEVNULL)
                self.assertIn("EXIT STATUS", page.stdout)


if __name__ == "__main__":
    for name, value in (("DEMOPACK", PROGRAM), ("DEMOPACK_SOURCE", SOURCE),
                        ("DEMOPACK_BUILD", BUILD), ("DEMOPACK_MODULE_DIR", MODULE_DIR)):
        if not value:
            sys.exit(f"install_test.py: {name} is not set")
    result = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]], exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun == len(result.skipped) else 0)
