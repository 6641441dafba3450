/*
 * Prints one fixed line and exits with 0, showing that a program can start.
 */
#include <stdio.h>

int main(void)
{
    puts("zelto-wine-probe: started");
    return 0;
}
