// The add-on's version, times 100: 105 is version 1.05. The exported
// translatorVersion, the settings file's first line and the settings view
// all show this one number.
#ifndef QUILLON_VERSION_H
#define QUILLON_VERSION_H

#define QUILLON_VERSION 105

#endif
