#!/usr/bin/env python3
"""Writes the seed corpus of the eeprom_fuse harness (fuzz/corpus/eeprom_fuse).

Deterministic: the same files every run (the random seeds come from a fixed
generator state). Run from anywhere:

    python3 fuzz/make_eeprom_fuse_seeds.py

The input layout is described in fuzz/eeprom_fuse_run.h; the chip and part
indices below follow its tables kEepromFuseChips and kEepromFuseParts. Files
the fuzzer added to the folder (named by their hash) are left alone; the seeds
named here are rewritten. fuzz/eeprom_fuse_seeds_test.cpp checks what the
named seeds must produce.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "eeprom_fuse")

CHIPS = [0x2002, 0x3001, 0x3003, 0x3005, 0x3101, 0x3103, 0x3105, 0x3204, 0x4001, 0x4101, 0x1001]
PARTS = ["93c46", "93c56", "93c66", "twsi256", "none", "user"]
PART_SIZE = {"93c46": 128, "93c56": 256, "93c66": 512, "twsi256": 256, "none": 256, "user": 256}

PROGRAM, NOEFPAT, SHINCFG = 1, 2, 4
CFG_NO_REMOTE_WAKEUP, CFG_SPI_FLASH_EN, CFG_SN_STRING_INDEX, CFG_ECM_FLOW_CTRL = 1, 2, 4, 8


def pla(reg, *data):
    """A PLA record: header 0x20 + (n - 1), the register high byte first."""
    return bytes([0x20 + len(data) - 1, reg >> 8, reg & 0xFF, *data])


def usb(reg, *data):
    """A USB record: header 0x40 + (n - 1)."""
    return bytes([0x40 + len(data) - 1, reg >> 8, reg & 0xFF, *data])


def seed(chip, part, switches=0, cfg_present=0, cfg_values=(0, 0, 0, 0), fuse=b"", eeprom=b""):
    head = bytes([CHIPS.index(chip), PARTS.index(part), switches, cfg_present, *cfg_values])
    return head + struct.pack("<H", len(fuse)) + fuse + eeprom


def eeprom_image(records, node=b"\x00\xe0\x4c\x00\x00\x10"):
    """ID word 0x8129, the node ID, then the record chain."""
    return b"\x29\x81" + node + records + b"\xff"


def named():
    s = {}
    # Type-select records, one seed per kind of step.
    s["type_3001_93c46_removes"] = seed(0x3001, "93c46", fuse=pla(0xDC26, 1))
    s["type_3105_twsi_program"] = seed(0x3105, "twsi256", PROGRAM, fuse=pla(0xDC2A, 2))
    s["type_4101_93c66_program_requests"] = seed(0x4101, "93c66", PROGRAM)
    s["type_3101_93c46_replace"] = seed(0x3101, "93c46", fuse=pla(0xDC26, 1))
    s["type_3005_93c56_program_writes"] = seed(0x3005, "93c56", PROGRAM)
    s["type_3204_older_selects"] = seed(0x3204, "93c46", fuse=pla(0xDC2A, 1) + pla(0xDC2A, 2) + pla(0xDC2A, 1))
    s["type_4001_dword_93c56"] = seed(0x4001, "93c56", fuse=pla(0xDC00, 1))
    s["type_3001_full_fuse"] = seed(0x3001, "93c66", fuse=bytes(512))
    s["type_user_size_skips"] = seed(0x4101, "user", PROGRAM, fuse=pla(0xDC26, 1))
    # Settings the EEPROM takes over.
    spi = pla(0xE83C, 0x07) + pla(0xE822, 0x08) + usb(0xD41A, 0x01) + usb(0xC8FA, 0x01, 0x02)
    s["conflicts_3001_spi_flash"] = seed(0x3001, "93c56", 0, CFG_SPI_FLASH_EN, fuse=spi)
    s["conflicts_3001_noefpat"] = seed(0x3001, "93c56", NOEFPAT, CFG_SPI_FLASH_EN, fuse=spi)
    s["conflicts_2002_wakeup"] = seed(0x2002, "93c46", 0, 0, fuse=pla(0xCD00, 0x01) + usb(0xD801, 0x01))
    # The comparison.
    s["compare_blank"] = seed(0x3001, "93c56")
    node = pla(0xC000, 0x00, 0xE0, 0x4C, 0x00, 0x00, 0x10)
    s["compare_vid_differs"] = seed(0x3001, "93c56", SHINCFG, fuse=usb(0xC050, 0x34, 0x12),
                                    eeprom=eeprom_image(usb(0xC050, 0x34, 0x12)))
    s["compare_same"] = seed(0x3001, "93c56", 0, fuse=node + usb(0xC050, 0x34, 0x12),
                             eeprom=eeprom_image(usb(0xC050, 0x34, 0x12)))
    return s


def randomised(rng, count):
    """Fuses and parts of plausible records with random registers and values."""
    heads = [0x20, 0x21, 0x23, 0x40, 0x41, 0x43, 0x00, 0x80, 0xA0]
    s = {}
    for i in range(count):
        chip = CHIPS[rng.randrange(len(CHIPS))]
        part = PARTS[rng.randrange(len(PARTS))]
        fuse = bytearray()
        for _ in range(rng.randrange(1, 12)):
            h = rng.choice(heads)
            if h == 0x00:
                fuse += b"\x00"
                continue
            reg = rng.choice([0xDC26, 0xDC2A, 0xDC00, 0xDC90, 0xE83C, 0xE822, 0xD842, 0xD801, 0xC050, 0xA408]) + rng.choice([0, 0, 1])
            fuse += bytes([h, reg >> 8, reg & 0xFF]) + bytes(rng.randrange(256) for _ in range((h & 0x1F) + 1))
        eeprom = eeprom_image(bytes(fuse[: rng.randrange(len(fuse) + 1)]))[: PART_SIZE[part]]
        s["random_%02d" % i] = seed(chip, part, rng.randrange(8), rng.randrange(16),
                                    tuple(rng.randrange(256) for _ in range(4)), bytes(fuse), eeprom)
    return s


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = named()
    seeds.update(randomised(random.Random(19), 8))
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds), OUT))


if __name__ == "__main__":
    main()
