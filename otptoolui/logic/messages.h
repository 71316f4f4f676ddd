// Every message text of the front end, in one place.
#pragma once

#include "platform/station_rules.h"

namespace otpui::msg {

// start-up and the dialog
inline constexpr const char* kAllocFailed = "Allocate memory for CQmOtptoolUIDlg failed";
// These constants are pointers to literals: nobody frees them, and == between two of them compares
// addresses, not wording. Texts with a % are printf formats whose arguments must match in number,
// order and type; the others can be shown as they are.
inline constexpr const char* kPowerUnknown = "Power Status Unknow";
inline constexpr const char* kPlugAc = "Please Plug-in AC Power cord and restart QLM Otptool.";
inline constexpr const char* kNoNotification = "Can't register device notification";
inline constexpr const char* kWarning = "Do not change following parameters without Quelmar approval";
inline constexpr const char* kWarning7350BPU = "Please do not remove this device before finishing all PG operations.";
inline constexpr const char* kItemWithSelectAll = "You can't select program specific item in PROGRAM ALL option.";
inline constexpr const char* kDisableUiQuestion = "Do you want to disable UI before save?";

// UI configuration and CFG files
inline constexpr const char* kUiCfgLoad = "Cannot Loading UI config file";
inline constexpr const char* kUiCfgName = "UI cfg name: %s";
inline constexpr const char* kCfgLoad = "Cannot Loading CFG file";
// The limit of 15 is written into the text, so a changed limit needs a changed text as well.
inline constexpr const char* kUserNameLong = "Maximum user login name length allowed is 15 characters";
// Takes the CFG file's name, which the text itself puts in quotes; the "\n" makes it a two-line
// message.
inline constexpr const char* kCfgVersion =
    "Your CFG file \"%s\" version is wrong!!\nPlease change the cfg file with the latest version.";

// tool starts
inline constexpr const char* kTimeoutReset = "ReSetStartAdapter Timeout";
// The timeout texts name the step in other words than their constants do: kTimeoutScan reports
// InitAdapter, kTimeoutRun reports exeShellExecute. Search by constant when starting from a
// message seen on screen.
inline constexpr const char* kTimeoutScan = "InitAdapter Timeout";
inline constexpr const char* kTimeoutService = "GetDriverServiceKeyNameEx Timeout";
inline constexpr const char* kTimeoutRun = "exeShellExecute Timeout";
inline constexpr const char* kUnknownCard = "Find a UNKNOWN card.";
inline constexpr const char* kNotSupportCard = "Find a Not Support card.";
inline constexpr const char* kServiceParse = "Parsing Driver ServiceKey Name fail";

// runs
inline constexpr const char* kTooMany = "Please un-plug some USB adapter, because we just support 16 adapter at the same time";
// The 16 in the text is a fixed part of it and does not follow any limit set in code.
inline constexpr const char* kMultiType = "Program all cannot support multi type adapter.";
inline constexpr const char* kNotSupported = "Otptool doesn't support the adapter, Please test another card.";
// Differs from kPinOver48 in more than the pin count: lanwake_en is among the choices here and
// absent there.
inline constexpr const char* kPinUnder40 =
    "QML7320B/QML7370B/QML7360/QML7320C/QML7370C/QML7320E series (under 40 pin) could only PG one of landisable/linkok/ lanwake_en / SPI_flash.";
inline constexpr const char* kPinOver48 =
    "QML7320B/QML7370B/QML7360/QML7320C/QML7370C/QML7320E series (over 48 pin) could only PG one of landisable/linkok /SPI_flash.";
inline constexpr const char* kLanDisLinkOk = "Could not PG both landisable/linkok at the same time.";
inline constexpr const char* kNoBak = "The bak file wasn't existed, please write to EEPROM or EFUSE first.";
inline constexpr const char* kEmptyCommand = "Please input correct command";

// input checks
inline constexpr const char* kBinMissing = "Please Check Bin File Package is exist";
inline constexpr const char* kSarpMissing = "Please Fill In SARP_ADDR  Information";
inline constexpr const char* kIsoMissing = "Please Check ISO File Package is exist";
inline constexpr const char* kFlashSizeMissing = "Please Fill In Flash size";
inline constexpr const char* kVidPidMissing = "Please Fill In Product and Vendor Column";
inline constexpr const char* kMacMissing = "Please Fill In Current MacAddress";
inline constexpr const char* kItemError = "ProgramItem ERROR";
inline constexpr const char* kAllInfo = "Please Fill In All Information";
inline constexpr const char* kTxPolSwap = "Please Fill In TxPolSwap Information";
inline constexpr const char* kUsbArchMode = "Please Fill In USB_ARCH_MODE Information";
inline constexpr const char* kEepromType = "Please Fill In EEPROM_TYPE Information";
inline constexpr const char* kNcm = "Please Fill In NCM_OPT_FEATURE_EN  Information";

// Texts of our own, for cases where the dialog had none.
inline constexpr const char* kToolNotStarted = "Cannot start Otpwriter, please check the tool folder.";
inline constexpr const char* kToolStillRunning = "Otpwriter is still running, please wait until it ends.";
inline constexpr const char* kRunInProgress = "Otptool is running, please wait until it ends.";
inline constexpr const char* kCommandTooLong = "Command line is too long, please use a shorter path.";
inline constexpr const char* kPathQuote = "The file path cannot contain \".";
// Takes the field's name, so one text serves many fields: "VID" gives "Please Check VID
// Information".
inline constexpr const char* kCfgFieldBad = "Please Check %s Information";
inline constexpr const char* kCfgSaveFail = "Cannot Save CFG file %s";
// Four strings in order: what is too low, the name of the CFG file's field, that field's value,
// and the action to repeat, as in "Please check it and Program again."
inline constexpr const char* kBelowCfg =
    "%s is below the CFG file's %s (%s), the CFG file is shown again. Please check it and %s again.";
inline constexpr const char* kNodeIdHandedOut = "NODEID %s was handed out by this station (%s), please type another one.";
// The second argument is printed with %zu and must be a std::size_t; passing an int there is
// undefined behaviour.
inline constexpr const char* kLedgerBadLine =
    "%s line %zu is no NODEID entry, nothing is written. Please check this station's record of MACs handed out.";
// A phrase with a small first letter, made to stand inside another sentence; its argument
// completes it after the comma.
inline constexpr const char* kLedgerName = "this station's record of MACs handed out, %s";
// Shares the platform layer's text, so its wording is changed in station_rules.h and not here.
inline constexpr const char* kLedgerMissing = plat::kStationLedgerMissingText;
// The first %s takes a complete sentence, such as kLedgerMissing, and the advice follows it.
inline constexpr const char* kLedgerMissingToDo =
    "%s Please put otptool.ledger back from this station's copy (with the entries the new one holds appended), or "
    "check every CFG file's NODEID range before the next Program.";
// Seven strings: the NODEID typed, the NODEID it lies ahead of, the holder of that one, the first
// and last address skipped, the action as a verb, and the NODEID the question is about.
inline constexpr const char* kCounterTypedAhead =
    "NODEID %s lies ahead of the NODEID %s of %s: %s to %s are never handed out. %s NODEID %s?";
// Five strings: old NODEID, new NODEID, the holder, then the first and last address skipped. It is
// a statement, not a question, so it asks for no answer.
inline constexpr const char* kCounterPassedOver =
    "The NODEID shown moves from %s to %s, past what %s holds: %s to %s are never handed out.";
// Also takes seven strings, but not those of kCounterTypedAhead: the fourth is the address the
// next Program writes, and the skipped range comes fifth and sixth. Mixing up the two argument
// lists compiles and prints wrong addresses.
inline constexpr const char* kTypedAheadOfCounter =
    "NODEID %s lies ahead of the NODEID %s of %s: its next Program then writes %s, and %s to %s are never handed "
    "out. Program NODEID %s?";
inline constexpr const char* kRangeUsedUp = "No NODEID is left up to ENDID %s, please enter a new range.";
// The serial numbers the tool's counter ("Increment") hands out, per VID and PID.
inline constexpr const char* kSerialHandedOut =
    "SN %s was handed out by this station (%s), the CFG file is shown again. Please check it and %s again.";
inline constexpr const char* kSerialLedgerName = "this station's record of serial numbers handed out, %s";
// Takes the last SN, then VID, then PID, the same order as kSerialLast. This text refuses, whereas
// kSerialLast asks while one number is still left.
inline constexpr const char* kSerialNoneLeft =
    "No SN is left after %s for VID %s, PID %s, please enter a new serial start.";
inline constexpr const char* kSerialLast =
    "SN %s is the last serial number: after it no SN is left for VID %s, PID %s, and Increment refuses the next "
    "board until a new serial start is entered. Go on?";
inline constexpr const char* kNoFlashCfg = "This model has no FLASH CFG file.";
inline constexpr const char* kUiCfgSaveFail = "Cannot Save UI config file";
inline constexpr const char* kLogCopyFail = "Cannot copy log file to ErrMessage";
inline constexpr const char* kHistoryFail = "Cannot write history log file";
inline constexpr const char* kSelectMedium = "Please Re-select Model";
inline constexpr const char* kListChanged = "The adapter list has changed, please select the adapter again.";

}  // namespace otpui::msg
