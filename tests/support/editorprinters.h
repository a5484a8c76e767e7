/*
 * Lets a failed GoogleTest assertion show an outcome such as "Refused" instead of a bare number or
 * bytes. GoogleTest finds a PrintTo overload through the namespace of its argument's type, so
 * these must stay in the namespace of the enums. Each listed case returns, which leaves the "?" at
 * the end for values no case names.
 */
#pragma once

#include "backuphistory.h"
#include "loaddecision.h"
#include "savewriter.h"

#include <ostream>

// GoogleTest prints the editor's outcomes by their names.
namespace app {

// Inline, so that several source files of one test program can include the header without defining
// the function twice.
inline void PrintTo(LoadOutcome outcome, std::ostream* out) {
    switch (outcome) {
    case LoadOutcome::Loaded:
        *out << "Loaded";
        return;
    case LoadOutcome::Cancelled:
        *out << "Cancelled";
        return;
    case LoadOutcome::Refused:
        *out << "Refused";
        return;
    case LoadOutcome::ImageLost:
        *out << "ImageLost";
        return;
    }
    *out << "?";
}

// A new enumerator needs its own case here, or it prints as "?".
inline void PrintTo(WriteOutcome outcome, std::ostream* out) {
    switch (outcome) {
    case WriteOutcome::Written:
        *out << "Written";
        return;
    case WriteOutcome::Declined:
        *out << "Declined";
        return;
    case WriteOutcome::Failed:
        *out << "Failed";
        return;
    case WriteOutcome::Busy:
        *out << "Busy";
        return;
    case WriteOutcome::HeldOpen:
        *out << "HeldOpen";
        return;
    case WriteOutcome::Unchanged:
        *out << "Unchanged";
        return;
    }
    *out << "?";
}

// HeldOpen and Busy print just as they do for WriteOutcome; the argument's type picks the
// overload.
inline void PrintTo(RestoreResult result, std::ostream* out) {
    switch (result) {
    case RestoreResult::Restored:
        *out << "Restored";
        return;
    case RestoreResult::NoSuchCopy:
        *out << "NoSuchCopy";
        return;
    case RestoreResult::DamagedCopy:
        *out << "DamagedCopy";
        return;
    case RestoreResult::CurrentNotKept:
        *out << "CurrentNotKept";
        return;
    case RestoreResult::NotWritten:
        *out << "NotWritten";
        return;
    case RestoreResult::NoSave:
        *out << "NoSave";
        return;
    case RestoreResult::Unreadable:
        *out << "Unreadable";
        return;
    case RestoreResult::HeldOpen:
        *out << "HeldOpen";
        return;
    case RestoreResult::Busy:
        *out << "Busy";
        return;
    case RestoreResult::TooLarge:
        *out << "TooLarge";
        return;
    }
    *out << "?";
}

} // namespace app
