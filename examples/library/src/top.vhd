library ieee;
use ieee.std_logic_1164.all;
use work.types_pkg.all;

entity top is
    port (clk : in std_logic; d : in std_logic_vector(WIDTH - 1 downto 0);
          q : out std_logic_vector(WIDTH - 1 downto 0));
end entity top;

architecture rtl of top is
begin
    q <= d when rising_edge(clk);
end architecture rtl;
