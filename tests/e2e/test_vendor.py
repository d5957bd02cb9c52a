#!/usr/bin/python3
"""End to end with a vendor's own identity: setup.exe built as "Acme", with
the install file ACME.INF and the address help@acme.example, runs the whole
Wine suite: the notice shows those texts under the caption "Acme Setup",
and a folder holding ACME.INF installs through the real handler.

Run from the repository's root: python3 -m tests.e2e.test_vendor
Configured through the environment (CTest sets it): SOURCE_DIR, WORK_DIR
(a folder for the build), RECORDER_EXE, E2E_PREFIX, E2E_ARCH.
"""
import json
import os
import subprocess
import sys
import unittest

SOURCE = os.environ.get("SOURCE_DIR", os.getcwd())
WORK = os.environ.get("WORK_DIR", "")
ACME = {"support_email": "help@acme.example", "product_name": "Acme",
        "inf_name": "ACME.INF"}


class AcmeBuild(unittest.TestCase):
    def test_suite_passes_with_the_vendors_texts(self):
        build = os.path.join(WORK, "acme")
        subprocess.run(["cmake", "-S", SOURCE, "-B", build,
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE, "cmake", "mingw-i686.cmake"),
                        "-DVARNOKE_PRODUCT_NAME=" + ACME["product_name"],
                        "-DVARNOKE_INF_NAME=" + ACME["inf_name"],
                        "-DVARNOKE_SUPPORT_EMAIL=" + ACME["support_email"]],
                       check=True, capture_output=True)
        env = {k: v for k, v in os.environ.items()
               if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")}
        subprocess.run(["cmake", "--build", build, "--target", "setup"], check=True,
                       capture_output=True, env=env)
        settings = os.path.join(build, "acme-settings.json")
        with open(settings, "w") as f:
            json.dump(ACME, f)
        env.update(SETUP_EXE=os.path.join(build, "setup.exe"), VENDOR_SETTINGS=settings)
        suite = subprocess.run([sys.executable, "-m", "tests.e2e.test_wine"], cwd=SOURCE,
                               env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=900)
        print(suite.stderr[-4000:], file=sys.stderr)
        self.assertEqual(suite.returncode, 0, suite.stderr[-6000:])
        self.assertIn("test_sample_folder_installs_without_a_notice", suite.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
