#include "editor/job_page.h"
