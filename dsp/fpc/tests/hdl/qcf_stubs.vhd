-- Component declarations of the outside arithmetic cores and library
-- functions, so that numconv's VHDL analyses and elaborates in the tests.
-- The components stay unbound: only the interface is checked.
LIBRARY ieee;
USE ieee.std_logic_1164.all;
PACKAGE qcf_package IS
  COMPONENT qcf_alulong
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          addsub : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          bb : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT qcf_mullong
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          bb : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT qcf_alufp1_dot
    GENERIC (mantissa : integer := 0; shiftspeed : integer := 0; outputpipe : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          addsub : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_alufp1x
    GENERIC (mantissa : integer := 0; shiftspeed : integer := 0; outputpipe : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          addsub : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_mulfp1_dot
    GENERIC (mantissa : integer := 0; device : integer := 0; optimization : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          bb : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_mulfp1x
    GENERIC (mantissa : integer := 0; ieeeoutput : integer := 0; xoutput : integer := 0; multoutput : integer := 0; divoutput : integer := 0; outputscale : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_divfp1x
    GENERIC (mantissa : integer := 0; ieeeoutput : integer := 0; xoutput : integer := 0; multoutput : integer := 0; divoutput : integer := 0; roundconvert : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_normfp1x
    GENERIC (mantissa : integer := 0; inputnormalize : integer := 0; roundnormalize : integer := 0; normspeed : integer := 0; target : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_alufp2x
    GENERIC (shiftspeed : integer := 0; doublespeed : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          addsub : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_mulfp2x
    GENERIC (ieeeoutput : integer := 0; xoutput : integer := 0; multoutput : integer := 0; roundconvert : integer := 0; roundnormalize : integer := 0; doublespeed : integer := 0; outputpipe : integer := 0; doubleaccuracy : integer := 0; device : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_divfp2x
    GENERIC (ieeeoutput : integer := 0; xoutput : integer := 0; divoutput : integer := 0; roundconvert : integer := 0; doublespeed : integer := 0; doubleaccuracy : integer := 0; device : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          bb : IN STD_LOGIC_VECTOR;
          bbsat : IN STD_LOGIC;
          bbzip : IN STD_LOGIC;
          bbnan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_normfp2x
    GENERIC (roundconvert : integer := 0; roundnormalize : integer := 0; normspeed : integer := 0; doublespeed : integer := 0; target : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_delay
    GENERIC (width : integer := 0; delay : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT qcf_castftox
    GENERIC (target : integer := 0; roundconvert : integer := 0; mantissa : integer := 0; outputpipe : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_castxtof
    GENERIC (mantissa : integer := 0; normspeed : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT castftoy
    GENERIC (target : integer := 0; roundconvert : integer := 0; mantissa : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_castdtoy
    GENERIC (target : integer := 0; roundconvert : integer := 0; outputpipe : integer := 0; doublespeed : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT castdtox
    GENERIC (target : integer := 0; roundconvert : integer := 0; doublespeed : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT castxtod
    GENERIC (mantissa : integer := 0; roundconvert : integer := 0; doublespeed : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT castxtoy
    GENERIC (target : integer := 0; mantissa : integer := 0);
    PORT (aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_castytod
    GENERIC (roundconvert : integer := 0; normspeed : integer := 0; doublespeed : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT qcf_castytof
    GENERIC (roundconvert : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT qcf_castytox
    GENERIC (roundconvert : integer := 0; mantissa : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          aasat : IN STD_LOGIC;
          aazip : IN STD_LOGIC;
          aanan : IN STD_LOGIC;
          cc : OUT STD_LOGIC_VECTOR;
          ccsat : OUT STD_LOGIC;
          cczip : OUT STD_LOGIC;
          ccnan : OUT STD_LOGIC);
  END COMPONENT;
  COMPONENT qcf_castdtof
    GENERIC (roundconvert : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT qcf_castftod
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          aa : IN STD_LOGIC_VECTOR;
          cc : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
END qcf_package;

LIBRARY ieee;
USE ieee.std_logic_1164.all;
PACKAGE qcf_library_package IS
  COMPONENT fp_sqr
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_log
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_neg
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_fabs
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_sqr
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_fabs
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_neg
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_inv
    GENERIC (synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_invsqr
    GENERIC (synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_exp
    GENERIC (synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_invsqr
    GENERIC (doubleaccuracy : integer := 0; doublespeed : integer := 0; device : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_inv
    GENERIC (roundconvert : integer := 0; doubleaccuracy : integer := 0; doublespeed : integer := 0; device : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_exp
    GENERIC (roundconvert : integer := 0; doubleaccuracy : integer := 0; doublespeed : integer := 0; device : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_log
    GENERIC (device : integer := 0; doublespeed : integer := 0; synthesize : integer := 0);
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT fp_ldexp
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          bb : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
  COMPONENT dp_ldexp
    PORT (sysclk, reset, enable : IN STD_LOGIC;
          signin : IN STD_LOGIC;
          exponentin : IN STD_LOGIC_VECTOR;
          mantissain : IN STD_LOGIC_VECTOR;
          bb : IN STD_LOGIC_VECTOR;
          signout : OUT STD_LOGIC;
          exponentout : OUT STD_LOGIC_VECTOR;
          mantissaout : OUT STD_LOGIC_VECTOR);
  END COMPONENT;
END qcf_library_package;

