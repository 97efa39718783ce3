#include "net/CvThreadResult.h"
