#!/usr/bin/env python3
"""Tests of check_include_layers.py on a small tree of its own: the clean tree
passes, and each kind of fault added to it fails, naming the file, the line
and the include. Run: python3 tools/test_check_include_layers.py"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_include_layers.py")

# A folder of each kind: two of common/'s layers, a platform folder and both
# tools. An angle-bracket include is the system's, never resolved.
CLEAN_TREE = {
    "common/system/dos_errors.h": "#include <cstdint>\n",
    "common/text/display.h": '#include "system/dos_errors.h"\n',
    "common/text/display.cpp": '#include "display.h"\n',
    "common/files/dos_path.h": '#include "text/display.h"\n',
    "common/files/dos_path.cpp": ('#include "dos_path.h"\n#include "file_failure.h"\n'
                                  "#include <string>\n"),
    "common/files/file_failure.h": "",
    "common/posix/retried.h": "",
    "common/posix/file_system.cpp": '#include "retried.h"\n#include "files/dos_path.h"\n',
    "path_changer/redrivo_run.h": '#include "files/dos_path.h"\n',
    "path_changer/redrivo_run.cpp": '#include "redrivo_run.h"\n',
    "date_refresher/refresh_dates.h": "",
    "date_refresher/refresh_dates.cpp": ('#include "refresh_dates.h"\n'
                                         '#include "system/dos_errors.h"\n'),
}

# (kind of fault, file, include added as its last line, words the line of
# the fault must hold). A line added to dos_path.cpp is its line 4.
FAULTS = [
    ("a platform include by path", "common/files/dos_path.cpp", "posix/retried.h",
     'common/files/dos_path.cpp:4: #include "posix/retried.h": a platform header'),
    ("a bare name found only on the platform folder's include path",
     "common/files/dos_path.cpp", "retried.h",
     'common/files/dos_path.cpp:4: #include "retried.h": a platform header '
     "(common/posix/retried.h), found only through the platform folder's include path"),
    ("a tool's platform include by path", "path_changer/redrivo_run.cpp",
     "../common/posix/retried.h",
     'path_changer/redrivo_run.cpp:2: #include "../common/posix/retried.h": a platform header'),
    ("an include that names no file", "common/files/dos_path.cpp", "no_such_file.h",
     'common/files/dos_path.cpp:4: #include "no_such_file.h": names no file of the project'),
    ("an arrow back up common/'s order", "common/text/display.cpp", "files/file_failure.h",
     'common/text/display.cpp:2: #include "files/file_failure.h": files/ comes after text/'),
    ("a tool including the other tool", "path_changer/redrivo_run.cpp",
     "../date_refresher/refresh_dates.h",
     'path_changer/redrivo_run.cpp:2: #include "../date_refresher/refresh_dates.h": '
     "path_changer/ includes only common/ and itself"),
    ("common/ including a tool", "common/files/dos_path.cpp",
     "../../date_refresher/refresh_dates.h",
     'common/files/dos_path.cpp:4: #include "../../date_refresher/refresh_dates.h": '
     "common/ includes only common/"),
    ("a cycle between modules", "common/files/file_failure.h", "dos_path.h",
     "include cycle between modules: common/files/dos_path -> common/files/file_failure -> "
     "common/files/dos_path"),
]


def run_checker(tree, added=None):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            if added and path == added[0]:
                text += f'#include "{added[1]}"\n'
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as stream:
                stream.write(text)
        result = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


class CheckIncludeLayersTest(unittest.TestCase):
    def test_the_clean_tree_passes(self):
        status, output = run_checker(CLEAN_TREE)
        self.assertEqual(status, 0, output)
        self.assertIn("no cycle", output)

    def test_each_fault_fails_naming_its_file_and_include(self):
        for kind, path, include, expected in FAULTS:
            with self.subTest(kind):
                status, output = run_checker(CLEAN_TREE, (path, include))
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)
                self.assertIn("1 fault(s)", output)

    def test_the_order_of_common_folders_is_the_readme_s(self):
        # The bullets under "- `common/`:" in README.md's "For developers".
        with open(os.path.join(HERE, "..", "README.md"), encoding="utf-8") as stream:
            readme = stream.read()
        section = readme.split("## For developers", 1)[1].split("\n- `common/posix/`", 1)[0]
        documented = re.findall(r"^  - `(\w+)/`:", section, re.M)
        sys.dont_write_bytecode = True  # no __pycache__ left in tools/
        sys.path.insert(0, HERE)
        import check_include_layers

        self.assertEqual(check_include_layers.FOLDER_ORDER, documented)


if __name__ == "__main__":
    unittest.main()
