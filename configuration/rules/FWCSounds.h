#pragma once
// The app's short sounds, played by name: the editing lock's "LockOpening" and "LockClosing". They are WAV
// files of our own in the bundle's Resources/Sounds, played through Qt Multimedia on the desktop's sound
// output. Playing does not wait for the sound; where there is no sound output nothing is heard and nothing
// fails. A name without a file is logged and stays silent.

#include <QString>
#include <functional>

// The shipped file of a sound; empty when the bundle has none.
QString FWCSoundPath(const QString& name);
void FWCPlaySound(const QString& name);
// Tests hear the names played instead of the sounds (null: the sounds again).
void FWCSetSoundPlayerForTesting(std::function<void(const QString& name)> player);
