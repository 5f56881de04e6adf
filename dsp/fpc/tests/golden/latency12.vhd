
LIBRARY ieee;
LIBRARY work;
USE ieee.std_logic_1164.all;
USE ieee.std_logic_unsigned.all;
USE ieee.std_logic_arith.all;
USE work.qcf_package.all;
USE work.qcf_library_package.all;

--**********************************************
--***                                        ***
--*** numconv floating-point datapath        ***
--***                                        ***
--***                                        ***
--***                                        ***
--*** Version 10R2 - December 1, 2010        ***
--***                                        ***
--***                                        ***
--**********************************************

ENTITY latency12 IS
PORT (
      sysclk : IN STD_LOGIC;
      reset : IN STD_LOGIC;
      enable : IN STD_LOGIC;
      startin : IN STD_LOGIC;
      a : IN STD_LOGIC_VECTOR (32 DOWNTO 1);
      b : IN STD_LOGIC_VECTOR (32 DOWNTO 1);
      c : IN STD_LOGIC_VECTOR (32 DOWNTO 1);
      d : IN STD_LOGIC_VECTOR (32 DOWNTO 1);
      e : IN STD_LOGIC_VECTOR (32 DOWNTO 1);

      startout : OUT STD_LOGIC;
      y : OUT STD_LOGIC_VECTOR (32 DOWNTO 1)
     );
END latency12;

ARCHITECTURE gen OF latency12 IS

  signal synth0000 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0001 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0002 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0003 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0004 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0005 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0006 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0007 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0008 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0009 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0010 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0011 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0012 : STD_LOGIC_VECTOR (32 DOWNTO 1);

  signal startff : STD_LOGIC_VECTOR (12 DOWNTO 1);

BEGIN

  psd: PROCESS (sysclk,reset)
  BEGIN
    IF (reset = '1') THEN
      FOR k IN 1 TO 12 LOOP
        startff(k) <= '0';
      END LOOP;
    ELSIF (rising_edge(sysclk)) THEN
      IF (enable = '1') THEN
        startff(1) <= startin;
        FOR k IN 2 TO 12 LOOP
          startff(k) <= startff(k-1);
        END LOOP;
      END IF;
    END IF;
  END PROCESS;

  synth0000 <= a;
  synth0001 <= b;
  synth0002 <= c;
  synth0003 <= d;
  synth0004 <= e;

  y <= synth0009;

  cmp0: qcf_mullong
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0000(32 DOWNTO 1),
            bb=>synth0001(32 DOWNTO 1),
            cc=>synth0006(32 DOWNTO 1));

  cmp1: qcf_mullong
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0006(32 DOWNTO 1),
            bb=>synth0010(32 DOWNTO 1),
            cc=>synth0007(32 DOWNTO 1));

  cmp2: qcf_mullong
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0007(32 DOWNTO 1),
            bb=>synth0011(32 DOWNTO 1),
            cc=>synth0008(32 DOWNTO 1));

  cmp3: qcf_alulong
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            addsub=>'0',
            aa=>synth0008(32 DOWNTO 1),
            bb=>synth0012(32 DOWNTO 1),
            cc=>synth0009(32 DOWNTO 1));

  cmp4: qcf_delay
  GENERIC MAP (width=>32,delay=>3,synthesize=>0)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0002(32 DOWNTO 1),
            cc=>synth0010(32 DOWNTO 1));

  cmp5: qcf_delay
  GENERIC MAP (width=>32,delay=>6,synthesize=>0)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0003(32 DOWNTO 1),
            cc=>synth0011(32 DOWNTO 1));

  cmp6: qcf_delay
  GENERIC MAP (width=>32,delay=>9,synthesize=>0)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0004(32 DOWNTO 1),
            cc=>synth0012(32 DOWNTO 1));

  startout <= startff(12);

END GEN;

