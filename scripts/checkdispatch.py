#!/usr/bin/env python3
"""Checks the dispatch order of the flash description against what each
driver needs of the others.

usage: checkdispatch.py FLASH_LIST     (gen/Flash.txt: image names in order)
       checkdispatch.py --self-test

Every image of the list must have a line in NEEDS below, and every line
must name an image of the list: a driver added to Platform.fdf without
saying what it needs of the others fails here. An image that waits for
another's work with a notify (a protocol, an event group) may go anywhere;
one that reads another's result at its own dispatch must come after it.
"""

import sys

# image -> [(image that must be dispatched before it, why)], or a text
# saying why its place is free.
NEEDS = {
    "IoBringUpDxe": "needs only platform services (variables, the EEPROM, the SMC); "
                    "its SATA and USB work waits for PCI I/O and USB host protocols with notifies",
    "SysPassGuard": "installs or locates the shared UI language buffer, whichever comes first",
    "DiskLockDxe": "waits for ATA pass-thru with a notify; the freeze lock runs at ReadyToBoot",
    "DfxServiceDxe": "reads a PCD and drives the buzzer line only",
    "PostFlashVarSync": "merges OEMBackupConfig and cold-resets; the readers of OemConfig see "
                        "the merged record in the next boot",
    "EspFwFlasher": "does its work at ReadyToBoot",
    "FlashHeadRtDxe": "waits for the flash protocol with a notify",
    "NicPortSetup": "reads or generates the EEPROM records; IoBringUpDxe does the same with the same result",
    "SmbiosSystemUpdater": "creates SmbiosDmiData when it cannot be read",
    "SmbiosBoardUpdater": [("SmbiosSystemUpdater", "leaves its fields alone until SmbiosDmiData exists")],
    "SmbiosChassisUpdater": [("SmbiosSystemUpdater", "leaves its fields alone until SmbiosDmiData exists")],
    "SmbiosOemStringUpdater": [("SmbiosSystemUpdater", "leaves its fields alone until SmbiosDmiData exists")],
    "SmbiosLangUpdater": "reads OemConfig and the SMBIOS protocol only",
    "GpuGopDxe": "a driver-model driver: started in the connect stage, after every dispatch",
    "SetupPointer": "a driver-model driver; patches each graphics output as it appears",
    "CppcTableDxe": [("IoBringUpDxe", "reads the CPU-die PLL word, which the I/O bring-up sets at its end")],
    "ClusterGateDxe": "reads the SRAM core-configuration byte left by an earlier stage",
    "PowerTrimConfig": "powers lanes down once IoInitFinishProtocol is installed (a notify); "
                       "the clock work runs at ExitBootServices",
    "SasCtrlDxe": [("IoBringUpDxe", "brings its controllers' phys up at load, over the SerDes lanes "
                                    "the I/O bring-up sets to SAS mode")],
    "FwUpdatePage": "installs its action protocol; the update runs when setup calls it",
}


def read_list(path):
    names = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.append(line)
    return names


def problems(order, needs=NEEDS):
    """What is wrong with the order: one line each."""
    found = []
    place = {name: i for i, name in enumerate(order)}
    for name in order:
        if name not in needs:
            found.append(f"{name}: not in the dependency table of {__file__}")
    for name, need in needs.items():
        if name not in place:
            found.append(f"{name}: in the dependency table but not dispatched")
            continue
        if isinstance(need, str):
            continue
        for before, why in need:
            if before not in place:
                found.append(f"{name} needs {before}, which is not dispatched ({why})")
            elif place[before] > place[name]:
                found.append(f"{name} is dispatched before {before}: it {why}")
    return found


def self_test():
    import unittest

    class Order(unittest.TestCase):
        good = ["IoBringUpDxe", "SmbiosSystemUpdater", "SmbiosBoardUpdater", "CppcTableDxe", "GpuGopDxe"]
        needs = {k: NEEDS[k] for k in good}

        def test_a_good_order_passes(self):
            self.assertEqual(problems(self.good, self.needs), [])

        def test_broken_orders_name_the_pair(self):
            cases = [
                (["CppcTableDxe", "IoBringUpDxe", "SmbiosSystemUpdater", "SmbiosBoardUpdater", "GpuGopDxe"],
                 "CppcTableDxe is dispatched before IoBringUpDxe"),
                (["IoBringUpDxe", "SmbiosBoardUpdater", "SmbiosSystemUpdater", "CppcTableDxe", "GpuGopDxe"],
                 "SmbiosBoardUpdater is dispatched before SmbiosSystemUpdater"),
            ]
            for order, expected in cases:
                found = problems(order, self.needs)
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])

        def test_a_free_image_may_move(self):
            moved = ["GpuGopDxe"] + self.good[:-1]
            self.assertEqual(problems(moved, self.needs), [])

        def test_unlisted_and_missing_images(self):
            found = problems(self.good[:-1] + ["NewDxe"], self.needs)
            self.assertEqual(len(found), 2, found)
            self.assertTrue(any(f.startswith("NewDxe: not in the dependency table") for f in found))
            self.assertTrue(any(f.startswith("GpuGopDxe: in the dependency table but not") for f in found))

        def test_a_needed_image_missing(self):
            order = ["SmbiosSystemUpdater", "SmbiosBoardUpdater", "CppcTableDxe", "GpuGopDxe"]
            needs = {k: v for k, v in self.needs.items() if k != "IoBringUpDxe"}
            self.assertEqual(problems(order, needs),
                             ["CppcTableDxe needs IoBringUpDxe, which is not dispatched "
                              "(reads the CPU-die PLL word, which the I/O bring-up sets at its end)"])

    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(Order))
    return 0 if result.wasSuccessful() else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    order = read_list(argv[1])
    found = problems(order)
    for line in found:
        print(f"dispatch order: {line}", file=sys.stderr)
    if not found:
        print(f"dispatch order of {len(order)} images: every dependency holds")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
