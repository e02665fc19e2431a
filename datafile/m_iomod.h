// The sectioned data-file reader and writer, whole: opening and closing,
// scanning, the positional value scheme, the line and column readers and
// writers, and the 2-D array readers and writers.
#pragma once

#include "datafile/iomod_open.h"
#include "datafile/iomod_read2d.h"
#include "datafile/iomod_readarray.h"
#include "datafile/iomod_readdata.h"
#include "datafile/iomod_scan.h"
#include "datafile/iomod_slots.h"
#include "datafile/iomod_write.h"
