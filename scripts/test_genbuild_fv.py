#!/usr/bin/env python3
"""Self-test of genbuild.py's firmware-volume files: ASL sections become the
tables iasl compiles at build time, and the ZV_FV_FILES setting replaces a
described file's sections (errors name what is wrong).

usage: test_genbuild_fv.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genbuild  # noqa: E402

GUID = "BDD079A1-D3E7-4427-A21A-CAAE62838919"
TABLES = "CxPkg/UEFI/Common/Drivers/CppcTableDxe/AcpiTables"


class FvFiles(unittest.TestCase):
    def described(self):
        return [("03122C8A-9D9A-4D79-B5F1-D476201E61DF", "FREEFORM",
                 [("RAW", "CxPkg/UEFI/Products/Common/Drivers/EspFwFlasher/UpdateFwMsg.bmp")]),
                (GUID, "FREEFORM", [("RAW", f"{TABLES}/Pcct.aslc"), ("RAW", f"{TABLES}/CppcSsdt24.asl")])]

    def test_asl_sections_become_compiled_tables(self):
        files = self.described()
        calls = genbuild.acpi_sections(files, "/out")
        self.assertEqual(files[1][2], [("RAW", "/out/Acpi/Pcct.aml"), ("RAW", "/out/Acpi/CppcSsdt24.aml")])
        self.assertEqual(files[0][2][0][1], "CxPkg/UEFI/Products/Common/Drivers/EspFwFlasher/UpdateFwMsg.bmp")
        self.assertEqual(len(calls), 2)
        self.assertTrue(calls[0].startswith("zv_acpi_table(/out/Acpi/Pcct.aml "))

    def test_the_platform_file_replaces_the_sections(self):
        files = genbuild.override_fv_files(self.described(), [f"{GUID.lower()}={TABLES}/CppcSsdt32.asl"])
        self.assertEqual(files[1][2], [("RAW", os.path.join(genbuild.TOP, TABLES, "CppcSsdt32.asl"))])
        genbuild.acpi_sections(files, "/out")
        self.assertEqual(files[1][2], [("RAW", "/out/Acpi/CppcSsdt32.aml")])

    def test_errors(self):
        cases = [
            ([f"{GUID}"], "expected GUID=path"),
            ([f"{GUID}=no/such/file.aml"], "file not found"),
            ([f"11111111-2222-3333-4444-555555555555={TABLES}/Pcct.aslc"], "has no file"),
        ]
        for setting, message in cases:
            with self.subTest(setting=setting):
                with self.assertRaises(genbuild.DescError) as caught:
                    genbuild.override_fv_files(self.described(), setting)
                self.assertIn(message, str(caught.exception))
        files = [(GUID, "FREEFORM", [("RAW", f"{TABLES}/Pcct.aslc"), ("RAW", f"other/Pcct.asl")])]
        with self.assertRaises(genbuild.DescError):
            genbuild.acpi_sections(files, "/out")


if __name__ == "__main__":
    unittest.main()
