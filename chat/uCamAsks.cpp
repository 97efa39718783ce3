#include "chat/uCamAsks.h"

TCamAsks& CamAsks() {
    static TCamAsks asks;
    return asks;
}
