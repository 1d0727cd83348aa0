/* The option string: /i (adapter id), /s (pause between blocks), /z (target flags). */
#include "frame/options.h"

#define OPTION_SLASH '/'
#define LINE_FEED 0x0A
#define CARRIAGE_RETURN 0x0D
#define STRING_END 0x00
/* Setting this bit folds an upper-case letter to lower case. */
#define LOWER_CASE_BIT 0x20
#define OPTION_INITIATOR_ID 'i'
#define OPTION_BLOCK_DELAY 's'
#define OPTION_TARGET_FLAGS 'z'

#define INITIATOR_ID_MASK 0x07
#define BLOCK_DELAY_MASK 0x0F
#define DIGIT_DECIMAL_BASE 10
#define DIGIT_NOT_HEX 0xFF

static BOOLEAN EndsOptionLine(CHAR Character) {
    return Character == LINE_FEED || Character == CARRIAGE_RETURN || Character == STRING_END;
}

static UCHAR HexDigitValue(CHAR Digit) {
    if (Digit >= '0' && Digit <= '9') return static_cast<UCHAR>(Digit - '0');
    if (Digit >= 'A' && Digit <= 'F') return static_cast<UCHAR>(Digit - 'A' + DIGIT_DECIMAL_BASE);
    if (Digit >= 'a' && Digit <= 'f') return static_cast<UCHAR>(Digit - 'a' + DIGIT_DECIMAL_BASE);
    return DIGIT_NOT_HEX;
}

VOID ApplyOptionDigit(PHW_DEVICE_EXTENSION Adapter, CHAR Option, CHAR Digit) {
    const UCHAR Value = HexDigitValue(Digit);
    /* A bad digit voids the option: the setting keeps its earlier value. */
    if (Value == DIGIT_NOT_HEX) return;

    if (Option == OPTION_INITIATOR_ID) {
        Adapter->InitiatorId = static_cast<UCHAR>(Value & INITIATOR_ID_MASK);
    } else if (Option == OPTION_BLOCK_DELAY) {
        Adapter->BlockDelay = static_cast<UCHAR>(Value & BLOCK_DELAY_MASK);
    } else if (Option == OPTION_TARGET_FLAGS) {
        /*
         * The same bits go into every word: link mode detection reads only
         * target 0's, so /z acts for the adapter as a whole. Bits above the
         * option's four belong to the driver and are left alone.
         */
        for (ULONG Target = 0; Target < TARGET_FLAG_WORDS; ++Target) {
            Adapter->TargetFlags[Target] =
                (Adapter->TargetFlags[Target] & ~static_cast<ULONG>(TF_OPTION_BITS)) |
                (Value & TF_OPTION_BITS);
        }
    }
}

VOID ParseOptionString(PHW_DEVICE_EXTENSION Adapter, const CHAR* String) {
    if (String == nullptr) return;

    /*
     * Only the first line is read: the port driver may hand over more than
     * this driver's options.
     */
    const CHAR* Cursor = String;
    while (!EndsOptionLine(*Cursor)) {
        if (*Cursor != OPTION_SLASH) {
            ++Cursor;
            continue;
        }
        /*
         * Whatever follows the slash is the letter, a line end included; only
         * the string's end stops the scan here, so nothing past it is read.
         */
        const CHAR Letter = Cursor[1];
        if (Letter == STRING_END) return;
        const CHAR Folded = static_cast<CHAR>(Letter | LOWER_CASE_BIT);
        if (Folded == OPTION_INITIATOR_ID || Folded == OPTION_BLOCK_DELAY ||
            Folded == OPTION_TARGET_FLAGS) {
            ApplyOptionDigit(Adapter, Folded, Cursor[2]);
        }
        /*
         * The digit is looked at again as an ordinary character, so "/i/s3"
         * starts the /s option at the /i's digit.
         */
        Cursor += 2;
    }
}
