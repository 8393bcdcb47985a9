// SPDX-License-Identifier: Apache-2.0
#include "engine/OpenFailure.h"

namespace tarnflow {

namespace {

// The remedy is the same for every port, so this text names no device.
std::string PermissionAdvice() {
    return "permission denied. Add yourself to the dialout group (sudo usermod -aG dialout "
           "$USER, then log in again) or install the udev rule packaging/60-tarnflow.rules in "
           "/etc/udev/rules.d/ (then sudo udevadm control --reload and plug the phone in again).";
}

// The device path is put into the fuser command so the operator can run it as shown.
std::string BusyAdvice(const std::string& device) {
    return "the port is held by another program (a terminal program, ModemManager or another "
           "Tarnflow). Close it and try again; sudo fuser -v " +
           device + " shows who holds it.";
}

std::string Advice(const std::string& device, SerialError error) {
    switch (error) {
        case SerialError::Permission:
            return PermissionAdvice();
        case SerialError::Busy:
            return BusyAdvice(device);
        case SerialError::NotATty:
            return "not a serial device. Choose the phone's serial port (a /dev/ttyACM* node).";
        case SerialError::NotFound:
            return "the device is gone. Check that the phone is plugged in and in download "
                   "mode, then search for the ports again.";
        // Any other error falls back to SerialErrorText's wording and ends with a period like the
        // other texts.
        default:
            return std::string("cannot open the port: ") + SerialErrorText(error) + ".";
    }
}

}  // namespace

// Every text reads "<device>: <advice>", for example "/dev/ttyACM0: permission denied. Add
// yourself ...".
std::string OpenFailureText(const std::string& device, SerialError error) {
    return device + ": " + Advice(device, error);
}

}  // namespace tarnflow
