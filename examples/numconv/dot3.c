/* numconv example: a three-term dot product and a scaled sum in single
 * precision.  Undriven variables become input ports, variables that
 * nothing reads become output ports. */
float ax, ay, az, bx, by, bz;
float dot, half;

void main()
{
    dot = ax * bx + ay * by + az * bz;
    half = (ax + ay + az) * 0.5;
}
