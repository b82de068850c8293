#pragma once
// The cassette records now come from the data model.
#include "model/cassette.h"
